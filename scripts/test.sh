#!/usr/bin/env bash
# Installs the whole test stack, builds everything and runs every test: the
# unit tests, the URL conformance cases, the installed tree and the Debian
# package, and the end-to-end tests in a real window. Arguments go to ctest.
# The last line names every test that was skipped, and why.
#
# With CI set (as .ci/run sets it), a test that would skip because a package
# is missing fails instead and names the package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
cmake --preset release >/dev/null
cmake --build --preset release
results="$PWD/build/release/Testing/results.xml"
rm -f "$results"
status=0
ctest --preset release --output-junit "$results" "$@" || status=$?
python3 scripts/lib/skipped-tests.py "$results"
exit "$status"
