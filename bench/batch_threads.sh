#!/usr/bin/env bash
# Wall and CPU time of the real program at one thread and at the default
# thread count, alone and with 8 copies side by side, on the issue's batch
# cases and on large inputs.
#
#   bench/batch_threads.sh [build dir (default build/release)] [quick]
#
# Alone: best of 3 runs, wall seconds and CPU seconds (user + system, all
# threads). Side by side: 8 copies started together, each running its command
# 3 times in a row (1 time for the large inputs); the wall time of the whole
# batch and the CPU seconds of all copies. "quick" skips the large inputs.
# Prints the machine's load average with every table: figures taken on a
# shared machine say so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
quick=${2:-}
exe=$build/app/trelvix
corpus=${TRELVIX_CORPUS_DIR:-$root/../shared/corpus}
work=$(mktemp -d "${TMPDIR:-/tmp}/batch_threads_XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cases=(
  "teapot -clean|3|-is $corpus/teapot.stl -clean 0.005 30 1 0 0"
  "bunny -fillhole|3|-is $corpus/stanford-bunny.stl -fillhole 201 0"
  "bunny -clean|3|-is $corpus/stanford-bunny.stl -clean 0.005 30 1 0 0"
)
if [ "$quick" != quick ]; then
  "$build/bench/bench_stl" --write torus1m.stl 1000000 > /dev/null
  "$build/bench/bench_clean" --write sphere1m.stl > /dev/null
  cases+=(
    "torus 1M read|1|-is torus1m.stl"
    "torus 1M -cvo|1|-is torus1m.stl -cvo"
    "sphere 1M -check|1|-is sphere1m.stl -check 0.005 30 0 0"
    "sphere 1M -clean|1|-is sphere1m.stl -clean 0.005 30 1 0 0"
  )
fi

# Runs the program once with the given thread setting; prints "wall cpu".
run_once() {
  local threads=$1; shift
  if [ "$threads" = default ]; then
    /usr/bin/time -o "$work/time" -f "%e %U %S" "$exe" "$@" > /dev/null 2>&1
  else
    OMP_NUM_THREADS=$threads /usr/bin/time -o "$work/time" -f "%e %U %S" "$exe" "$@" > /dev/null 2>&1
  fi
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

best_of_3() {
  local best="" line
  for _ in 1 2 3; do
    line=$(run_once "$@")
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
      best=$line
    fi
  done
  echo "$best"
}

# 8 copies side by side, each running the command $repeat times; prints "wall cpu".
side_by_side() {
  local threads=$1 repeat=$2; shift 2
  THREADS=$threads /usr/bin/time -o "$work/time" -f "%e %U %S" bash -c '
      exe=$1; repeat=$2; shift 2
      [ "$THREADS" = default ] || export OMP_NUM_THREADS=$THREADS
      for copy in 1 2 3 4 5 6 7 8; do
        ( for ((r = 0; r < repeat; ++r)); do "$exe" "$@" > /dev/null 2>&1; done ) &
      done
      wait' _ "$exe" "$repeat" "$@"
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

echo "processors: $(nproc); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-20s | %-27s | %-27s | %-31s | %-31s\n" "case" "alone, default threads" "alone, 1 thread" \
  "8 side by side, default" "8 side by side, 1 thread"
printf "%-20s | %-27s | %-27s | %-31s | %-31s\n" "" "wall s / cpu s" "wall s / cpu s" "batch wall s / cpu s" \
  "batch wall s / cpu s"
for c in "${cases[@]}"; do
  name=${c%%|*}; rest=${c#*|}; repeat=${rest%%|*}; args=${rest#*|}
  # shellcheck disable=SC2206
  argv=($args)
  a=$(best_of_3 default "${argv[@]}")
  b=$(best_of_3 1 "${argv[@]}")
  s8d=$(side_by_side default "$repeat" "${argv[@]}")
  s81=$(side_by_side 1 "$repeat" "${argv[@]}")
  printf "%-20s | %11s / %-13s | %11s / %-13s | %13s / %-15s | %13s / %-15s   (load %s)\n" "$name" \
    ${a% *} ${a#* } ${b% *} ${b#* } ${s8d% *} ${s8d#* } ${s81% *} ${s81#* } "$(cut -d' ' -f1 /proc/loadavg)"
done
