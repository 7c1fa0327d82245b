#!/usr/bin/env bash
# A private slapd on 127.0.0.1 for the LDAP tests.
#
#   slapd.sh start <folder> <tls-pki-folder> [<owner pid> [<certificate store folder>]]
#   slapd.sh stop <folder>
#
# start makes <folder> (empty or new) with a back_mdb database filled by slapadd, starts
# slapd on free ports with ldap://, ldaps:// (server.pem of the TLS fixture, which names
# localhost and 127.0.0.1) and ldapi:// (the socket <folder>/ldapi), waits until it answers
# ldapsearch, and prints the lines
#   LDAP_PORT=<port>  LDAPS_PORT=<port>  LDAPI_PATH=<folder>/ldapi  SLAPD_LOG=<folder>/slapd.log
# (also kept in <folder>/ports). The log is slapd's "-d stats" output, so tests can count the
# BIND operations it saw. A watcher stops slapd when the owner process (default: the caller
# of this script) ends, so a crashed test never leaves a server behind; stop stops it at once.
#
# Directory: suffix o=Zelto,c=KZ, no size limit, anonymous reads.
#   cn=Ivan,ou=people,o=Zelto,c=KZ   simple-bind user; password "ivan:Secret-1" (the client
#                                    sends "user:password" as its simple credentials)
#   uid=alice,ou=people,o=Zelto,c=KZ SASL user "alice", password "Secret-2" in clear
#   cn=admin,o=Zelto,c=KZ            the root DN, simple credentials "admin:Secret-0" (writes)
#   ou=partner,ou=links,o=Zelto,c=KZ a referral object (ref ldap://127.0.0.2/o=Partner,c=KZ):
#                                    clients without ManageDsaIT get referrals and references
# With a certificate store folder the directory is a certificate store instead: the schema
# tests/peers/cert_store.schema in place of Debian's, the entries of <store>/data.ldif (its
# suffix o=Zelto,c=KZ) and, when <store>/rootdse.ldif exists, its attributes on the root entry;
# a bind with a DN and no password is taken as anonymous; a search without base starts at the
# suffix.
# SASL: security properties none, authentication ids uid=<user>,...,cn=auth mapped to
# uid=<user>,ou=people,o=Zelto,c=KZ, passwords from the directory (slapd's own property
# plugin), sasl-host 127.0.0.1.
set -euo pipefail

cmd=${1:?start or stop}
dir=${2:?folder}

# A stopped slapd may stay a zombie (its parent is the machine's first process, which need
# not reap it): only a process that is not a zombie counts as running.
alive() {
  local state
  state=$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_server() {
  local pid
  [ -f "$dir/slapd.pid.run" ] || return 0
  pid=$(cat "$dir/slapd.pid.run")
  rm -f "$dir/slapd.pid.run"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

if [ "$cmd" = stop ]; then
  stop_server
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop <folder> ..." >&2; exit 2; }
pki=${3:?tls pki folder}
owner=${4:-$PPID}
store=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pki=$(cd "$pki" && pwd)
stop_server
find "$dir" -mindepth 1 -delete
mkdir -p "$dir/db" "$dir/sasl2"

# Cyrus SASL settings of slapd: passwords only from the directory.
cat > "$dir/sasl2/slapd.conf" <<'EOF'
pwcheck_method: auxprop
auxprop_plugin: slapd
EOF

if [ -n "$store" ]; then
  store=$(cd "$store" && pwd)
  # The store client binds with the DN of the entry it reads and no password, and its
  # searches without a base (the whole store) start at the suffix.
  schema="include $here/cert_store.schema
allow bind_anon_dn
defaultsearchbase \"o=Zelto,c=KZ\""
  [ -f "$store/rootdse.ldif" ] && schema="$schema
rootDSE $store/rootdse.ldif"
else
  schema="include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema"
fi

cat > "$dir/slapd.conf" <<EOF
$schema
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
sizelimit unlimited
TLSCACertificateFile $pki/ca.pem
TLSCertificateFile $pki/server.pem
TLSCertificateKeyFile $pki/server.key
sasl-secprops none
sasl-host 127.0.0.1
authz-regexp "^uid=([^,]+)(,cn=[^,]+)*,cn=auth$" "uid=\$1,ou=people,o=Zelto,c=KZ"
access to attrs=userPassword by anonymous auth by * none
access to * by * read
database mdb
suffix "o=Zelto,c=KZ"
rootdn "cn=admin,o=Zelto,c=KZ"
rootpw admin:Secret-0
directory $dir/db
maxsize 268435456
EOF

cat > "$dir/data.ldif" <<'EOF'
dn: o=Zelto,c=KZ
objectClass: organization
o: Zelto

dn: ou=people,o=Zelto,c=KZ
objectClass: organizationalUnit
ou: people

dn: cn=Ivan,ou=people,o=Zelto,c=KZ
objectClass: inetOrgPerson
cn: Ivan
sn: Ivanov
uid: ivan
userPassword: ivan:Secret-1

dn: uid=alice,ou=people,o=Zelto,c=KZ
objectClass: inetOrgPerson
cn: Alice
sn: Alisova
uid: alice
userPassword: Secret-2

dn: ou=links,o=Zelto,c=KZ
objectClass: organizationalUnit
ou: links

dn: ou=partner,ou=links,o=Zelto,c=KZ
objectClass: referral
objectClass: extensibleObject
ou: partner
ref: ldap://127.0.0.2/o=Partner,c=KZ
EOF
[ -n "$store" ] && cp "$store/data.ldif" "$dir/data.ldif"
slapadd -q -f "$dir/slapd.conf" -l "$dir/data.ldif" >"$dir/slapadd.log" 2>&1

ldapi="$dir/ldapi"
ldapi_url="ldapi://$(printf '%s' "$ldapi" | sed 's|/|%2F|g')"

# Free ports are picked at random; a clash makes slapd exit, and the next pair is tried.
for attempt in $(seq 20); do
  port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
  sport=$((port + 1))
  SASL_CONF_PATH="$dir/sasl2" setsid slapd -f "$dir/slapd.conf" \
    -h "ldap://127.0.0.1:$port/ ldaps://127.0.0.1:$sport/ $ldapi_url" -d stats \
    >"$dir/slapd.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" > "$dir/slapd.pid.run"
  up=0
  for _ in $(seq 100); do
    alive "$pid" || break
    if ldapsearch -x -H "ldap://127.0.0.1:$port" -b "" -s base -LLL namingContexts >/dev/null 2>&1; then
      up=1
      break
    fi
    sleep 0.1
  done
  [ $up = 1 ] && break
  stop_server
done
if [ $up != 1 ]; then
  echo "slapd did not start; its log:" >&2
  tail -20 "$dir/slapd.log" >&2
  exit 1
fi

# The watcher: stops slapd when the owner ends, and ends itself when slapd is stopped.
setsid bash -c '
  owner=$1 pid=$2
  state() { sed -E "s/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/" "/proc/$pid/stat" 2>/dev/null; }
  while kill -0 "$owner" 2>/dev/null && s=$(state) && [ "$s" != Z ]; do sleep 1; done
  kill "$pid" 2>/dev/null' _ "$owner" "$pid" >/dev/null 2>&1 </dev/null &

{
  echo "LDAP_PORT=$port"
  echo "LDAPS_PORT=$sport"
  echo "LDAPI_PATH=$ldapi"
  echo "SLAPD_LOG=$dir/slapd.log"
} | tee "$dir/ports"
