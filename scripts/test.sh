#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer; then a
# short fixed run of every reader's fuzz target over its kept seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Tests run side by side, each with a full thread team: idle workers must sleep
# rather than spin, or barrier-heavy loops crawl. Results do not depend on it.
export OMP_WAIT_POLICY=passive
for flavour in release asan; do
  echo "=== $flavour build"
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour tests"
  ctest --test-dir "$root/build/$flavour" --output-on-failure -j "$(nproc)"
done
echo "=== fuzz targets"
"$root/scripts/fuzz.sh"
