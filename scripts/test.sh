#!/usr/bin/env bash
# Sets everything up, builds everything and runs every test: the unit tests,
# the URL conformance cases and the end-to-end tests in a real window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release "$@"
