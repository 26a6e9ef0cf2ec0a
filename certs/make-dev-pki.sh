#!/usr/bin/env bash
# Makes the development credentials: a root CA that test clients (and a developer's
# browser) trust, an intermediate CA, and the server certificate for the local host name,
# all ECDSA P-256 because its handshakes are the cheapest.
#
# Writes certs/dev/root-ca.pem, intermediate-ca.pem, server-key.pem and server-chain.pem
# (the server certificate followed by the intermediate). The two CA keys are thrown away,
# so nobody holding this repository can mint other certificates under the dev root; to
# renew, run the script again and commit all four files.
#
# Usage: certs/make-dev-pki.sh [HOST_NAME]   (default local.autologin.example)
set -euo pipefail
host=${1:-local.autologin.example}
out=$(cd "$(dirname "$0")" && pwd)/dev
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

cat > ext.cnf <<CNF
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:${host}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# Lifetimes end before 2050 so every date stays in the short time format.
key root.key
openssl req -new -x509 -key root.key -sha256 -days 8000 -subj "/O=autologin development/CN=autologin dev root CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem

key intermediate.key
openssl req -new -key intermediate.key -subj "/O=autologin development/CN=autologin dev intermediate CA" -out intermediate.csr
openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial -sha256 -days 7800 \
    -extfile ext.cnf -extensions intermediate -out intermediate.pem 2>/dev/null

key server.key
openssl req -new -key server.key -subj "/O=autologin development/CN=${host}" -out server.csr
openssl x509 -req -in server.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -sha256 -days 7300 \
    -extfile ext.cnf -extensions leaf -out server.pem 2>/dev/null

openssl verify -CAfile root.pem -untrusted intermediate.pem server.pem >/dev/null

mkdir -p "$out"
cp root.pem "$out/root-ca.pem"
cp intermediate.pem "$out/intermediate-ca.pem"
cp server.key "$out/server-key.pem"
cat server.pem intermediate.pem > "$out/server-chain.pem"
echo "wrote $out: root-ca.pem intermediate-ca.pem server-key.pem server-chain.pem"
