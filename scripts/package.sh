#!/usr/bin/env bash
# Builds the Debian package of the program, from a clean build made with
# Debian's hardening flags, into build/package/ (or the folder given with
# --out). Further arguments are CMake settings for that build, for example
#   scripts/package.sh -DORVEK_DEB_MAINTAINER="Jane Doe <jane@example.org>"
# Check the result with: lintian build/package/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=$source_dir/build/package
settings=()
while (($#)); do
  case "$1" in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    -D*) settings+=("$1"); shift ;;
    *) echo "usage: scripts/package.sh [--out folder] [-DSETTING=value...]" >&2; exit 2 ;;
  esac
done

# Files and folders of the package get their usual modes whatever the
# caller's umask is.
umask 022
# The package's files are gathered in work/debian/<package>, where Debian's
# tools expect them.
build=$out/build
work=$out/work
rm -rf "$build" "$work"
rm -f "$out"/*.deb
mkdir -p "$build" "$work/debian"

# Debian's hardening flags: fortify, stack protector, relro with bind-now,
# PIE. CMake reads CFLAGS, CXXFLAGS and LDFLAGS from the environment on its
# first run, but not CPPFLAGS, which carries the fortify level.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

# Build type None: the flags above are all the optimisation and debug
# settings there are, as in Debian's own builds.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DORVEK_PACKAGING=deb -DORVEK_BUILD_TESTS=OFF -DORVEK_BUILD_BENCH=OFF "${settings[@]}" >"$out/configure.log"
cmake --build "$build" --target orvek-rirazozevara

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
package=$(sed -n 's/^Package: //p' "$build/dist/debian/control")
root=$work/debian/$package
DESTDIR=$root cmake --install "$build" >"$out/install.log"
cp "$build/dist/debian/control" "$build/dist/debian/changelog" "$work/debian/"

changelog_version=$(dpkg-parsechangelog -l "$work/debian/changelog" -S Version)
if [[ $changelog_version != "$version" ]]; then
  echo "package: dist/debian/changelog.in begins with version $changelog_version, the program is $version" >&2
  exit 1
fi
# The files' times are the release's, so that two builds of one version give
# the same package.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$work/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH
release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)
if ! grep -q "<release version=\"$version\" date=\"$release_date\"" "$root"/usr/share/metainfo/*.metainfo.xml; then
  echo "package: the AppStream release of $version is not dated $release_date as in the changelog" >&2
  exit 1
fi

# What Debian's helpers would do: strip the program, compress the manual
# page and the changelog, add the copyright file and the checksums.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/orvek-rirazozevara"
gzip -9n "$root"/usr/share/man/man1/*.1
doc=$root/usr/share/doc/$package
install -d "$doc"
install -m 644 "$build/dist/debian/copyright" "$doc/copyright"
gzip -9n -c "$work/debian/changelog" >"$doc/changelog.gz"

# The dependencies are those of the shared libraries the program links.
mkdir -p "$root/DEBIAN"
(cd "$work" && dpkg-shlibdeps -Tdebian/substvars "debian/$package/usr/bin/orvek-rirazozevara")
(cd "$work" && dpkg-gencontrol -p"$package" -Tdebian/substvars -fdebian/files -P"debian/$package")
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

deb=$out/${package}_${version}_$(dpkg --print-architecture).deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
