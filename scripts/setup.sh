#!/usr/bin/env bash
# Installs the Debian packages that one use of the project needs, on Debian 12:
#
#   scripts/setup.sh run       build and run the program (scripts/run.sh)
#   scripts/setup.sh demo      that, and what the demo needs (scripts/demo.sh)
#   scripts/setup.sh package   build the Debian package (scripts/package.sh) and check it
#   scripts/setup.sh [test]    everything: build, run and test (scripts/test.sh)
#   scripts/setup.sh tools     what the maintainers' tools under tools/ need beyond the build
#
# Packages already present are left as they are. Installing needs root; when
# this is not run as root, it asks sudo for that step alone, and without sudo
# it prints the command to run as root.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
       libicu-dev libpng-dev libsodium-dev rapidjson-dev libenchant-2-dev libegl-dev)
# The panel is served over HTTPS; speech goes through speech-dispatcher with
# a voice of espeak-ng; links out and downloaded Debian packages open with
# xdg-open; the shell's own pages are Persian, which needs a font with Arabic
# script (the package depends on one of DejaVu, Noto and FarsiWeb); the
# engine's web processes run in its sandbox, made by bubblewrap, with their
# D-Bus through xdg-dbus-proxy.
run=(ca-certificates speech-dispatcher speech-dispatcher-espeak-ng xdg-utils fonts-dejavu-core bubblewrap
     xdg-dbus-proxy)
# The demo's namespaces, hosts file and test CA, and the dialog of its
# installer.
demo=(python3 openssl iproute2 util-linux mount x11-utils)
package=(dpkg-dev lintian)
# The solver that tools/base64-hash-tables.py asks for the decoder's tables.
tools=(python3 python3-z3)
test=(
  # fuzzing, unit tests and benchmarks
  clang libclang-rt-14-dev clang-format libgtest-dev libgmock-dev libbenchmark-dev
  # the end-to-end harness: a real X server and window manager, namespaces
  python3 openssl ca-certificates xvfb openbox wmctrl xdotool x11-utils iproute2 util-linux mount dbus-x11 dbus-bin
  minisign valgrind
  # the StatusNotifierWatcher, notification and secret service stand-ins (GDBus from Python),
  # and the desktop's proxy settings schema that the proxy tests write through GLib's keyfile backend
  python3-gi gir1.2-glib-2.0 gsettings-desktop-schemas
  # a screen reader's view of the window (AT-SPI from Python), and a Wayland compositor
  gir1.2-atspi-2.0 python3-pyatspi at-spi2-core weston
  # the drawing tests' stand-in for a broken EGL driver, built with cc against libglvnd's vendor interface
  libglvnd-core-dev
  # the real speech stack for the speech tests
  pulseaudio pulseaudio-utils sox espeak-ng
  # spelling in Persian and English, and a clipboard owned by another program
  myspell-fa hunspell-en-us xclip
  # validators of the installed files
  desktop-file-utils appstream man-db
  # the linters of the Python, the JavaScript and the shell scripts
  python3-pyflakes eslint shellcheck
)

case "${1:-test}" in
  run) packages=("${build[@]}" "${run[@]}") ;;
  demo) packages=("${build[@]}" "${run[@]}" "${demo[@]}") ;;
  package) packages=("${build[@]}" "${package[@]}") ;;
  test) packages=("${build[@]}" "${run[@]}" "${demo[@]}" "${package[@]}" "${test[@]}") ;;
  tools) packages=("${tools[@]}") ;;
  *) echo "usage: scripts/setup.sh [run|demo|package|test|tools]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    {
      echo "setup: these packages are missing, and installing them needs root, which sudo is not here to give:"
      echo "  ${missing[*]}"
      echo "Run this as root (su -), then this command again:"
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    } >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]} through sudo" >&2
  as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
