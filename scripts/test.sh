#!/usr/bin/env bash
# Installs the whole test stack, builds everything and runs every test: the
# unit tests, the URL conformance cases, the installed tree and the Debian
# package, and the end-to-end tests in a real window. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release "$@"
