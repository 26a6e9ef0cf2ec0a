#!/usr/bin/env bash
# Signs the programs of a release into DIST/signed/, leaving the unsigned files of DIST (the
# ones a rebuild reproduces) untouched: the Windows programs with Authenticode, the Linux
# programs with a detached CMS signature (DER, SHA-256) beside a copy of each.
#
#   tools/release-sign.sh DIST KEY CERT
#
# KEY: the code-signing private key (PEM); CERT: its certificate, then any intermediates (PEM).
# SIGN_DESCRIPTION: the program name Windows shows in its prompts (default autologin).
# SIGN_TIMESTAMP_URL: an RFC 3161 time-stamping service for the Windows signatures, so that
# they stay valid after the certificate expires.
set -euo pipefail

dist=$1 key=$2 cert=$3
signed=$dist/signed
rm -rf "$signed"
mkdir -p "$signed"
timestamp=()
[ -n "${SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$SIGN_TIMESTAMP_URL")

for program in "$dist"/*.exe; do
    name=$(basename "$program")
    osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "${SIGN_DESCRIPTION:-autologin}" \
        "${timestamp[@]}" -in "$program" -out "$signed/$name" >/dev/null
done
# The certificates after the first go into each CMS signature, so a verifier needs only the
# root; the signer's own is there already.
intermediates=$signed/.intermediates.pem
awk '/BEGIN CERTIFICATE/ {n++} n > 1' "$cert" >"$intermediates"
certfile=()
[ -s "$intermediates" ] && certfile=(-certfile "$intermediates")
for program in "$dist"/*-linux-x86_64; do
    name=$(basename "$program")
    cp "$program" "$signed/$name"
    openssl cms -sign -binary -md sha256 -nosmimecap -in "$program" -signer "$cert" \
        -inkey "$key" "${certfile[@]}" -outform DER -out "$signed/$name.p7s"
done
rm "$intermediates"
(cd "$signed" && sha256sum -- * >SHA256SUMS)
echo "release-sign: signed into $signed" >&2
