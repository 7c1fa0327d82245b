#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (.ci/packages). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "run as root (apt-get)" >&2
  exit 1
fi
apt-get update -qq
# The test peers (proxies, directory server) come with services of their own; the tests
# start their own instances, so none of Debian's may start here. A policy-rc.d that refuses
# every start is put in place for the install unless the machine already has one.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=1
fi
trap 'if [ "$own_policy" = 1 ]; then rm -f "$policy"; fi' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $(grep -v '^#' .ci/packages) >/dev/null
