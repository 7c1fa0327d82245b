#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (.ci/packages). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "run as root (apt-get)" >&2
  exit 1
fi
apt-get update -qq
# Packages with services (slapd) must not start them: the tests run their own servers. A
# policy that refuses every start is in force during the installation (an existing policy
# file is left as it is).
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  own_policy=1
fi
trap 'if [ $own_policy = 1 ]; then rm -f "$policy"; fi' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $(grep -v '^#' .ci/packages) >/dev/null
