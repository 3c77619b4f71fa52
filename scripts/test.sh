#!/usr/bin/env bash
# Installs the whole test stack, builds everything and runs every test, in
# three builds:
#
#   release    the unit tests, the URL conformance cases, the installed tree
#              and the Debian package, the end-to-end tests in a real window,
#              the format check and the lints of the Python, the JavaScript
#              and the shell scripts
#   sanitize   the unit tests again, under AddressSanitizer and
#              UndefinedBehaviorSanitizer
#   fuzz       every libFuzzer target, run once over its seeds
#
# Arguments go to each ctest run (`-R '^url'` runs the URL parser's tests in
# all three). The last line names every test that was skipped, and why; a
# line before it gives each step's time.
#
# With CI set (as .ci/run sets it), a test that would skip because a package
# is missing fails instead and names the package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

results="$PWD/build/test-results"
mkdir -p "$results"
rm -f "$results"/*.xml
status=0
times=()
step_started=$SECONDS
step_done() {
  times+=("$1 $((SECONDS - step_started)) s")
  step_started=$SECONDS
}

cmake --preset release >/dev/null
cmake --build --preset release
step_done "release build"
ctest --preset release --output-junit "$results/release.xml" "$@" || status=$?
step_done "release tests"

# The sanitizers' build needs neither the benchmarks nor the program variants
# that only the end-to-end tests start.
cmake --preset sanitize -DORVEK_BUILD_BENCH=OFF -DORVEK_E2E_VARIANTS=OFF >/dev/null
cmake --build --preset sanitize
step_done "sanitize build"
ctest --preset sanitize-unit --output-junit "$results/sanitize.xml" "$@" || status=$?
step_done "sanitize unit tests"

cmake --preset fuzz -DORVEK_E2E_VARIANTS=OFF >/dev/null
cmake --build --preset fuzz --target orvek-fuzzers
step_done "fuzz build"
ctest --preset fuzz --output-junit "$results/fuzz.xml" "$@" || status=$?
step_done "fuzz seeds"

echo "times: ${times[*]/%/;}"
python3 scripts/lib/skipped-tests.py "$results"/release.xml "$results"/sanitize.xml "$results"/fuzz.xml
exit "$status"
