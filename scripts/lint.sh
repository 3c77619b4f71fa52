#!/usr/bin/env bash
# Lints the tree's scripts; fails and prints what the linter found:
#   scripts/lint.sh python        pyflakes over the Python
#   scripts/lint.sh javascript    eslint over the JavaScript (.eslintrc.json)
#   scripts/lint.sh shell         shellcheck over the shell scripts
# Files are found by their extension, and those without one by their first
# line (#!/usr/bin/env python3, #!/bin/sh and the like). The linters come
# from Debian (python3-pyflakes, eslint, shellcheck); PYFLAKES, ESLINT and
# SHELLCHECK name others.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
case "$kind" in
  python | javascript | shell) ;;
  *)
    echo "usage: scripts/lint.sh python|javascript|shell" >&2
    exit 2
    ;;
esac

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t tracked < <(git ls-files)
else
  mapfile -t tracked < <(find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||' | sort)
fi

files=()
for file in "${tracked[@]}"; do
  [[ -f $file ]] || continue
  name=${file##*/}
  case "$name" in
    *.py) [[ $kind == python ]] && files+=("$file") ;;
    *.js) [[ $kind == javascript ]] && files+=("$file") ;;
    *.sh) [[ $kind == shell ]] && files+=("$file") ;;
    *.*) ;;
    *)
      first=
      read -r first <"$file" || true
      case "$first" in
        '#!'*python*) [[ $kind == python ]] && files+=("$file") ;;
        '#!'*/sh | '#!'*/bash | '#!'*'env bash' | '#!'*'env sh') [[ $kind == shell ]] && files+=("$file") ;;
      esac
      ;;
  esac
done
# The demo's installer is a shell script under another extension.
if [[ $kind == shell && -f scripts/demo/Demo.AppImage ]]; then
  files+=(scripts/demo/Demo.AppImage)
fi
if ((${#files[@]} == 0)); then
  echo "lint: no $kind files" >&2
  exit 1
fi

case "$kind" in
  python) "${PYFLAKES:-pyflakes3}" "${files[@]}" ;;
  # Debian's eslint finds its modules in /usr/share/nodejs, where Debian's
  # node looks by itself and another build of node does not.
  javascript)
    NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs" \
      "${ESLINT:-eslint}" --no-eslintrc --config .eslintrc.json --format unix "${files[@]}"
    ;;
  shell) "${SHELLCHECK:-shellcheck}" "${files[@]}" ;;
esac
