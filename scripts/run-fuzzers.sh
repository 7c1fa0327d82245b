#!/usr/bin/env bash
# run-fuzzers.sh <folder of fuzz programs> <seconds> <seed maker>
# Runs every fuzz program for the given time, in parallel, over a scratch copy of its
# committed corpus (fuzz/corpus/<name>/) plus generated seeds. New crash reproducers are
# left in build/fuzz-crashes/ and fail the run.
set -euo pipefail
bin_dir=$1
seconds=$2
seed_maker=$3
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/fuzz-work
crashes=$root/build/fuzz-crashes
rm -rf "$work" && mkdir -p "$work" "$crashes"

pids=()
names=()
for prog in "$bin_dir"/*_fuzz; do
  name=$(basename "$prog" _fuzz)
  corpus=$work/$name
  mkdir -p "$corpus"
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  [ "$name" = archive_check ] && "$seed_maker" "$corpus"
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  "$prog" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/$name-" "${dict[@]}" "$corpus" >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/${names[$i]}.log") runs, no failure"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -40 "$work/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
