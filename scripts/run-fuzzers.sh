#!/usr/bin/env bash
# run-fuzzers.sh <folder of fuzz programs> <total seconds> <seed maker>
# Runs every fuzz program over a scratch copy of its committed corpus (fuzz/corpus/<name>/)
# plus generated seeds. The targets share one time budget: at most one per processor runs at
# a time, and each gets total x processors / targets seconds (at least 1), so the fuzz phase
# takes about <total seconds> however many targets there are. ZELTO_FUZZ_JOBS overrides the
# number of processors. New crash reproducers are left in build/fuzz-crashes/ and fail the
# run.
set -euo pipefail
bin_dir=$1
total=$2
seed_maker=$3
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/fuzz-work
crashes=$root/build/fuzz-crashes
rm -rf "$work" && mkdir -p "$work" "$crashes"

progs=("$bin_dir"/*_fuzz)
jobs=${ZELTO_FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1
# More processors than targets would stretch each target's share past the budget.
[ "$jobs" -le "${#progs[@]}" ] || jobs=${#progs[@]}
seconds=$(( total * jobs / ${#progs[@]} ))
[ "$seconds" -ge 1 ] || seconds=1
echo "fuzz: ${#progs[@]} targets, $seconds s each, $jobs at a time"

declare -A name_of
# A run that stops early (a failed copy, an interrupt) leaves no fuzzer behind.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
report() {
  local name=$1 rc=$2
  if [ "$rc" = 0 ]; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log") runs, no failure"
  else
    echo "fuzz $name: FAILED"
    tail -40 "$work/$name.log"
  fi
}
failed=0
reap() {
  local pid rc=0
  wait -n -p pid || rc=$?
  report "${name_of[$pid]}" "$rc"
  [ "$rc" = 0 ] || failed=1
}

running=0
for prog in "${progs[@]}"; do
  name=$(basename "$prog" _fuzz)
  corpus=$work/$name
  mkdir -p "$corpus"
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  [ "$name" = archive_check ] && "$seed_maker" "$corpus"
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  if [ "$running" -ge "$jobs" ]; then
    reap
    running=$((running - 1))
  fi
  "$prog" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/$name-" "${dict[@]}" "$corpus" >"$work/$name.log" 2>&1 &
  name_of[$!]=$name
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  reap
  running=$((running - 1))
done
exit $failed
