#!/usr/bin/env bash
# echo.sh IP PORT: a TCP echo server on IP:PORT (loopback only) that sends back every byte
# of every connection.
set -euo pipefail
case $1 in 127.*) ;; *) echo "loopback addresses only" >&2; exit 2 ;; esac
exec socat TCP-LISTEN:"$2",bind="$1",reuseaddr,fork PIPE
