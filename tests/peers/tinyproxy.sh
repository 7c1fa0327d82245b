#!/usr/bin/env bash
# tinyproxy.sh PORT DIR [USER PASS]: an HTTP CONNECT proxy on 127.0.0.1:PORT for the tests,
# configured in DIR, in the foreground. Every CONNECT port is allowed (no ConnectPort
# lines); with USER and PASS the proxy asks for Basic authentication.
set -euo pipefail
port=$1 dir=$2
conf=$dir/tinyproxy-$port.conf
{
  echo "Port $port"
  echo "Listen 127.0.0.1"
  echo "Timeout 30"
  echo "MaxClients 20"
  echo "Allow 127.0.0.1"
  echo "LogLevel Info"
  if [ $# -ge 4 ]; then echo "BasicAuth $3 $4"; fi
} >"$conf"
exec tinyproxy -d -c "$conf"
