#!/usr/bin/env bash
# echo.sh IP PORT: a TCP echo server on IP:PORT (a loopback address only: 127.x or ::1) that
# sends back every byte of every connection.
set -euo pipefail
case $1 in
  127.*) exec socat TCP4-LISTEN:"$2",bind="$1",reuseaddr,fork PIPE ;;
  ::1) exec socat TCP6-LISTEN:"$2",bind="[::1]",ipv6only=1,reuseaddr,fork PIPE ;;
  *) echo "loopback addresses only" >&2; exit 2 ;;
esac
