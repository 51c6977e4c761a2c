#!/usr/bin/env bash
# Makes a throwaway certificate authority and the certificates the local HTTPS test server
# offers, into OUTDIR (under build/, never committed):
#   ca.pem                         the test CA; trusted only by test runs that ask for it
#   server.pem, server.key         signed by the CA for 127.0.0.1 and localhost
#   untrusted.pem, untrusted.key   self-signed for the same names: no trusted root vouches for it
#   wrong-name.pem, wrong-name.key signed by the CA, but for a host name nobody connects to
# The CA key is deleted at the end, so nothing else can ever be signed with it.
#
#   tools/make_test_ca.sh build/test-ca
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Short-lived: a leaked copy is useless within weeks.
days=30
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

cat >"$work/ca.ext" <<'EXT'
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EXT
# 127.0.0.1 is also written as a DNS name: Wine's certificate check compares the host only
# with DNS names, and TLS libraries that match IP addresses properly ignore that entry.
cat >"$work/server.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
cat >"$work/self.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:127.0.0.1, DNS:localhost
EXT
cat >"$work/wrong.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong-name.invalid
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT

# A fixed name: whoever installs the CA into a test trust store replaces the last run's by it.
key "$work/ca.key"
openssl req -new -x509 -key "$work/ca.key" -days "$days" -sha256 \
  -subj "/O=Kelvra test/CN=Kelvra throwaway test CA" \
  -extensions v3 -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n[v3]\n'; cat "$work/ca.ext") \
  -out "$work/ca.pem"

# signed NAME EXTFILE: a key and a certificate signed by the CA.
signed() {
  key "$work/$1.key"
  openssl req -new -key "$work/$1.key" -subj "/O=Kelvra test/CN=$1" -out "$work/$1.csr"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days "$days" -sha256 -extfile "$2" -out "$work/$1.pem" 2>/dev/null
}
signed server "$work/server.ext"
signed wrong-name "$work/wrong.ext"

key "$work/untrusted.key"
openssl req -new -x509 -key "$work/untrusted.key" -days "$days" -sha256 \
  -subj "/O=Kelvra test/CN=Kelvra untrusted self-signed" \
  -extensions v3 -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n[v3]\n'; cat "$work/self.ext") \
  -out "$work/untrusted.pem"

for f in ca.pem server.pem server.key untrusted.pem untrusted.key wrong-name.pem wrong-name.key; do
  install -m 600 "$work/$f" "$out/$f"
done
chmod 644 "$out"/*.pem
