#!/usr/bin/env bash
# Builds every fuzz/fuzz_<reader>.cpp with clang (libFuzzer, ASan, UBSan) in
# build/fuzz and runs each over its seeds in fuzz/seeds/<reader>/.
#   scripts/fuzz.sh            short fixed runs (the test command's check),
#                              TRELVIX_FUZZ_RUNS inputs each (default 20000)
#   scripts/fuzz.sh long SECS  each target for SECS seconds, side by side;
#                              corpora kept in build/fuzz/corpus/<reader>
# Each run ends with its executions per second. Any crash, leak, timeout or
# sanitizer report fails the script; the input that caused it is left in
# build/fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-short}
seconds=${2:-1800}
runs=${TRELVIX_FUZZ_RUNS:-20000}
dir="$root/build/fuzz"

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipped" >&2
  exit 0
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRELVIX_FUZZ=ON -DTRELVIX_TESTS=OFF -DTRELVIX_BENCH=OFF >/dev/null
targets=()
for src in "$root"/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$dir/artifacts"
pids=()
for t in "${targets[@]}"; do
  reader=${t#fuzz_}
  seeds="$root/fuzz/seeds/$reader"
  mkdir -p "$seeds"
  exe="$dir/fuzz/$t"
  common=(-max_len=4096 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
          "-artifact_prefix=$dir/artifacts/$reader-")
  if [ "$mode" = long ]; then
    corpus="$dir/corpus/$reader"
    mkdir -p "$corpus"
    "$exe" "${common[@]}" -max_total_time="$seconds" "$corpus" "$seeds" >"$dir/$reader.log" 2>&1 &
    pids+=($!)
  else
    # New inputs go to a scratch corpus, never into the kept seeds.
    scratch=$(mktemp -d)
    echo "=== fuzz $reader: $runs runs"
    log="$dir/$reader-short.log"
    start=$(date +%s%N)
    if ! "$exe" "${common[@]}" -seed=1 -runs="$runs" "$scratch" "$seeds" >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      rm -rf "$scratch"
      echo "fuzz $reader FAILED (log: $log)" >&2
      exit 1
    fi
    # libFuzzer counts whole seconds, too coarse for a run this short.
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    echo "fuzz $reader: $runs runs in $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s," \
         "$(( runs * 1000 / (ms > 0 ? ms : 1) )) exec/s"
    rm -rf "$scratch"
  fi
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
if [ "$mode" = long ]; then
  for t in "${targets[@]}"; do
    reader=${t#fuzz_}
    echo "fuzz $reader: $(grep -aE '^Done' "$dir/$reader.log" || echo 'no Done line')," \
         "$(grep -aoE 'average_exec_per_sec: *[0-9]+' "$dir/$reader.log" | grep -oE '[0-9]+$' || echo '?') exec/s"
  done
fi
exit $status
