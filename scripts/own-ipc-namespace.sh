# Sourced by the example scripts. The test PKI gives out the serial numbers every test PKI
# uses, and the host-wide certificate cache knows certificates by serial alone: where we may
# (root), an example runs in an IPC namespace of its own, so its certificates never meet
# another PKI's in the host's cache.
#   reexec_in_own_ipc "$0" "$@"   (returns only when the script is to go on where it is)
reexec_in_own_ipc() {
  if [[ $EUID -eq 0 && -z ${ZELTO_EXAMPLE_IN_OWN_IPC:-} ]] && unshare --ipc true 2>/dev/null; then
    ZELTO_EXAMPLE_IN_OWN_IPC=1 exec unshare --ipc bash "$@"
  fi
}
