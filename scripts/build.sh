#!/usr/bin/env bash
# Configures and builds one flavour: "release" (default) or "asan"; further
# arguments name the targets to build (default: all of them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
dir="$root/build/$flavour"
case "$flavour" in
  release) extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  # -O1 with line tables: sanitizer reports keep file and line, and the
  # instrumented build compiles in half the time of -O2 -g.
  asan) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DTRELVIX_SANITIZE=ON -DTRELVIX_BENCH=OFF) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
shift $(($# > 0 ? 1 : 0))
if (($# > 0)); then set -- --target "$@"; fi
cmake --build "$dir" -j "$(nproc)" "$@"
