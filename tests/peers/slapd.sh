#!/usr/bin/env bash
# A private slapd on 127.0.0.1 for the LDAP tests, in two steps:
#
#   slapd.sh prepare <folder> <tls-pki-folder> [<certificate store folder>]
#   slapd.sh run <folder> <ldap port> <ldaps port>
#
# prepare makes <folder> (empty or new) with the configuration and a back_mdb database filled
# by slapadd. run then starts slapd in the foreground (the tests' peer helper starts it, waits
# until its ports listen and stops it) with ldap:// and ldaps:// (server.pem of the TLS
# fixture, which names localhost and 127.0.0.1) on the given ports and ldapi:// on the socket
# <folder>/ldapi; its "-d stats" log goes to the standard error, so tests can count the
# operations it saw.
#
# Directory: suffix o=Zelto,c=KZ (c=KZ for a certificate store), no size limit, anonymous reads.
#   cn=Ivan,ou=people,o=Zelto,c=KZ   simple-bind user; password "ivan:Secret-1" (the client
#                                    sends "user:password" as its simple credentials)
#   uid=alice,ou=people,o=Zelto,c=KZ SASL user "alice", password "Secret-2" in clear
#   cn=admin,o=Zelto,c=KZ            the root DN, simple credentials "admin:Secret-0" (writes)
#   ou=partner,ou=links,o=Zelto,c=KZ a referral object (ref ldap://127.0.0.2/o=Partner,c=KZ):
#                                    clients without ManageDsaIT get referrals and references
# With a certificate store folder the directory is a certificate store instead, configured
# by the example store's examples/directory/slapd.conf.in (the schema cert_store.schema beside
# it in place of Debian's, suffix c=KZ, a bind with a DN and no password taken as anonymous,
# a search without base starting at the suffix), with the entries of <store>/data.ldif and,
# when <store>/rootdse.ldif exists, its attributes on the root entry.
# SASL: security properties none, authentication ids uid=<user>,...,cn=auth mapped to
# uid=<user>,ou=people,o=Zelto,c=KZ, passwords from the directory (slapd's own property
# plugin), sasl-host 127.0.0.1.
set -euo pipefail

cmd=${1:?prepare or run}
dir=${2:?folder}

if [ "$cmd" = run ]; then
  port=${3:?ldap port}
  sport=${4:?ldaps port}
  dir=$(cd "$dir" && pwd)
  ldapi_url="ldapi://$(printf '%s' "$dir/ldapi" | sed 's|/|%2F|g')"
  SASL_CONF_PATH="$dir/sasl2" exec slapd -f "$dir/slapd.conf" \
    -h "ldap://127.0.0.1:$port/ ldaps://127.0.0.1:$sport/ $ldapi_url" -d stats </dev/null
fi
[ "$cmd" = prepare ] || { echo "usage: $0 prepare|run <folder> ..." >&2; exit 2; }
pki=${3:?tls pki folder}
store=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pki=$(cd "$pki" && pwd)
find "$dir" -mindepth 1 -delete
mkdir -p "$dir/db" "$dir/sasl2"

# Cyrus SASL settings of slapd: passwords only from the directory.
cat > "$dir/sasl2/slapd.conf" <<'EOF'
pwcheck_method: auxprop
auxprop_plugin: slapd
EOF

# What both kinds of directory share: TLS, SASL, the password rule.
cat > "$dir/slapd.conf" <<EOF
sizelimit unlimited
TLSCACertificateFile $pki/ca.pem
TLSCertificateFile $pki/server.pem
TLSCertificateKeyFile $pki/server.key
sasl-secprops none
sasl-host 127.0.0.1
authz-regexp "^uid=([^,]+)(,cn=[^,]+)*,cn=auth$" "uid=\$1,ou=people,o=Zelto,c=KZ"
access to attrs=userPassword by anonymous auth by * none
EOF
if [ -n "$store" ]; then
  store=$(cd "$store" && pwd)
  # The example store's configuration as shipped; its database section comes last, so the
  # root DN below belongs to it.
  example=$(cd "$here/../../examples/directory" && pwd)
  sed -e "s|@SCHEMA@|$example/cert_store.schema|" -e "s|@STORE@|$dir|" "$example/slapd.conf.in" > "$dir/store.conf"
  if [ -f "$store/rootdse.ldif" ]; then
    cp "$store/rootdse.ldif" "$dir/rootdse.ldif"
  else
    sed -i '/^rootDSE /d' "$dir/store.conf"
  fi
  echo "include $dir/store.conf" >> "$dir/slapd.conf"
else
  cat >> "$dir/slapd.conf" <<EOF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
access to * by * read
database mdb
suffix "o=Zelto,c=KZ"
directory $dir/db
maxsize 268435456
EOF
fi
cat >> "$dir/slapd.conf" <<EOF
rootdn "cn=admin,o=Zelto,c=KZ"
rootpw admin:Secret-0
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
slapadd -q -f "$dir/slapd.conf" -l "$dir/data.ldif" >"$dir/slapadd.log" 2>&1 || {
  echo "slapadd failed:" >&2
  cat "$dir/slapadd.log" >&2
  exit 1
}
