#!/usr/bin/env bash
# dante.sh PORT DIR: a SOCKS4/SOCKS5 server (dante) on 127.0.0.1:PORT for the tests, without
# authentication, allowed to connect to loopback addresses only; configured in DIR, in the
# foreground.
set -euo pipefail
port=$1 dir=$2
conf=$dir/danted-$port.conf
{
  echo "logoutput: stderr"
  echo "internal: 127.0.0.1 port = $port"
  echo "external: 127.0.0.1"
  echo "socksmethod: none"
  echo "clientmethod: none"
  if [ "$(id -u)" = 0 ]; then
    echo "user.privileged: root"
    echo "user.unprivileged: nobody"
  fi
  printf 'client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n'
  printf 'socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n  protocol: tcp\n}\n'
} >"$conf"
exec danted -f "$conf" -p "$dir/danted-$port.pid"
