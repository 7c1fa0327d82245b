#!/usr/bin/env bash
# Checks which variant-only functions a built library exports:
#   check_symbols.sh <library.so> <thread-safe 0|1> <debug-trace 0|1>
set -euo pipefail
lib=$1 ts=$2 dbg=$3
syms=$(nm -D --defined-only "$lib" | awk '{print $NF}')
fail=0
expect() {  # expect <0|1> <symbol>
  if grep -qx "$2" <<<"$syms"; then present=1; else present=0; fi
  if [[ $present != "$1" ]]; then
    echo "$lib: $2 $([[ $1 == 1 ]] && echo missing || echo 'must not be exported')"
    fail=1
  fi
}
for s in debugx returnx returnz strcpyx; do expect "$dbg" "$s"; done
for s in InitializeCriticalSection EnterCriticalSection LeaveCriticalSection DeleteCriticalSection \
         xrwlock_init xrwlock_rdlock xrwlock_wrlock xrwlock_unlock xrwlock_urlock xrwlock_uwlock \
         xrwlock_destroy xrw_shmid xrw_semid; do
  expect "$ts" "$s"
done
for s in toLog toLogData getExtCode ExtVersionInfo Bin2Base Base2Bin proxy2url str2timet lt2gm \
         gettmpfilename vStat64; do
  expect 1 "$s"
done
exit $fail
