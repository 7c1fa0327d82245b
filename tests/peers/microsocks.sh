#!/usr/bin/env bash
# microsocks.sh PORT [USER PASS]: a SOCKS5 server on 127.0.0.1:PORT for the tests, with
# user name and password authentication when USER and PASS are given.
set -euo pipefail
port=$1
if [ $# -ge 3 ]; then
  exec microsocks -i 127.0.0.1 -p "$port" -u "$2" -P "$3"
fi
exec microsocks -i 127.0.0.1 -p "$port"
