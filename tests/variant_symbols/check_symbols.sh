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
# The class-wide mutex of the certificate cache list exists in the thread-safe builds only.
expect "$ts" _ZN9TKeysList18hKLCriticalSectionE
# The store trace belongs to the single-threaded debug build, debugWriteFile to the release
# build.
store_trace=$(( !ts && dbg )) release_trace=$(( ts && !dbg ))
for s in DebugLog timet2string; do expect "$store_trace" "$s"; done
expect "$release_trace" debugWriteFile
for s in toLog toLogData getExtCode ExtVersionInfo Bin2Base Base2Bin proxy2url str2timet lt2gm \
         gettmpfilename vStat64 vsha1_init vsha1_reset vsha1_set vsha1_update vsha1_final SHA1Transform \
         Hash2Ref bzip2_compress bzip2_uncompress bzip2_free \
         InitCertCache DelCertCache AddCertNode GetCertNodeBy SetCertValidTime ccompare_dn cshm_right_write \
         cmysemop1 cmysemop2 cmymemcpy cmystrcpy csemid cshmid csh_ptr csemb keyslist \
         _zeltoinit _zeltofini zelto_init_class_ptr chlist vhlist cert_vrf ArchLastError CArchSmpLastError; do
  expect 1 "$s"
done
# The compressed stream functions share their names with libbz2's C functions: they are
# exported with C++ linkage only, so they never stand in for libbz2's in a client process.
for s in BZ2_bzWriteOpen BZ2_bzWrite BZ2_bzWriteClose BZ2_bzReadOpen BZ2_bzRead BZ2_bzReadClose \
         BZ2_bzopen BZ2_bzread BZ2_bzwrite BZ2_bzclose BZ2_bzerror; do
  expect 0 "$s"
done
# The SASL binding's function pointers carry the SASL library's function names: a process
# that also loads the real library (through libldap) must never bind to them.
for s in sasl_version sasl_dispose sasl_client_init sasl_client_new sasl_client_start sasl_client_step \
         sasl_server_init sasl_server_new sasl_server_start sasl_server_step sasl_encode64 sasl_decode64; do
  expect 0 "$s"
done
for s in InstSASL LoadSASL getSaslLib; do expect 1 "$s"; done
# The archive API, exported with C linkage.
for s in CArchCreate CArchOpen CArchClose CArchLastError CArchGetErrorString CArchSetStore CArchSetParam \
         CArchRegCallbacker CArchInitCrypt CArchSetRecipients CArchAddRecipient CArchEndRecipient \
         CArchAddCertificate CArchGetEnvelopInfo CArchGetEnvelopSN CArchAddSign CArchGetSignInfo \
         CArchGetSignInfoEx CArchGetCert CArchListDir CArchAddListFile CArchAddMemFile CArchSetPriority \
         CArchGetReferens CArchGetMainInfo CArchGetComment CArchListArchFile CArchExtrListFile \
         CArchExtrMemFile CArchGetBzLibError CreateSignArchCMS; do
  expect 1 "$s"
done
# The composite operations over it.
for s in OpenCArchSignInfoEx OpenCArchSignInfo CloseCArchSignInfo CreateCMSFromFile CreateCArchBackup \
         RestoreCArchBackup GlobTest; do
  expect 1 "$s"
done
exit $fail
