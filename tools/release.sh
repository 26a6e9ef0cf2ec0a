#!/usr/bin/env bash
# The shipping programs for Linux and Windows x86-64, in dist/ (`make release`; see
# docs/deployment.md, "Releasing"). Two runs of one commit give byte-identical files.
#
# Environment: CMAKE_FLAGS (the deployment's -D options), RELEASE_TEST=1 (the development
# credentials allowed), SIGN_KEY/SIGN_CERT (sign the programs), OPENSSL_CACHE, JOBS,
# SOURCE_DATE_EPOCH (default: the commit's time; needed when the tree is not a git checkout).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cache=${OPENSSL_CACHE:-/var/cache/autologin}
jobs=${JOBS:-$(nproc)}
build=build-release
dist=dist

log() { echo "release: $*" >&2; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
        { log "not a git checkout: set SOURCE_DATE_EPOCH"; exit 1; }
fi
# Nothing of this machine's time, zone, language or mask may reach the files.
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

# CMAKE_FLAGS holds several -D options, split as the shell would, so that a quoted value
# (a company name) may hold spaces.
eval "deployment=(${CMAKE_FLAGS:-})"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAUTOLOGIN_RELEASE=ON
         "-DAUTOLOGIN_RELEASE_TEST=$([ "${RELEASE_TEST:-0}" = 1 ] && echo ON || echo OFF)"
         -DAUTOLOGIN_CLIENT_CA=root-ca.pem "${deployment[@]}")

# Linux: the libraries this program links, built from the same sources as Windows'.
openssl=$(JOBS=$jobs tools/build-openssl.sh linux "$cache")
cmake -S . -B "$build/linux" "${options[@]}" -DOPENSSL_USE_STATIC_LIBS=ON \
    "-DOPENSSL_INCLUDE_DIR=$openssl/include" "-DOPENSSL_CRYPTO_LIBRARY=$openssl/lib/libcrypto.a" \
    "-DOPENSSL_SSL_LIBRARY=$openssl/lib/libssl.a" >&2
cmake --build "$build/linux" -j "$jobs" --target autologin autologin-client embed_credentials >&2

# Windows: the credential tool of the Linux build runs during the cross build.
OPENSSL_CACHE=$cache JOBS=$jobs tools/build-windows.sh "$build/windows" \
    "$root/$build/linux/tools/embed_credentials" "${options[@]}"
openssl_mingw=$(dirname "$(sed -n 's/^OPENSSL_INCLUDE_DIR:PATH=//p' "$build/windows/CMakeCache.txt")")

version=$(sed -n 's/^AUTOLOGIN_VERSION:STRING=//p' "$build/linux/CMakeCache.txt")
rm -rf "$dist"
mkdir -p "$dist"

# $1: objcopy; $2: the program built; $3: its name in dist/. The debug information goes
# beside it, linked by name and checksum, for crash analysis.
ship() {
    local objcopy=$1 built=$2 name=$3 debug=${3%.exe}.debug
    "$objcopy" --only-keep-debug --compress-debug-sections "$built" "$dist/$debug"
    (cd "$dist" && "$objcopy" --strip-all --add-gnu-debuglink="$debug" "$root/$built" "$name")
}
ship objcopy "$build/linux/autologin" "autologin-$version-linux-x86_64"
ship objcopy "$build/linux/autologin-client" "autologin-client-$version-linux-x86_64"
ship x86_64-w64-mingw32-objcopy "$build/windows/autologin.exe" "autologin-$version-windows-x86_64.exe"
ship x86_64-w64-mingw32-objcopy "$build/windows/autologin-client.exe" \
    "autologin-client-$version-windows-x86_64.exe"

tools/release-bom.sh "$version" "$openssl" "$openssl_mingw" >"$dist/autologin-$version.cdx.json"
chmod 644 "$dist"/*.debug
(cd "$dist" && sha256sum -- * >SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" "$dist"/*

if [ -n "${SIGN_KEY:-}${SIGN_CERT:-}" ]; then
    tools/release-sign.sh "$dist" "${SIGN_KEY:?SIGN_CERT needs SIGN_KEY}" \
        "${SIGN_CERT:?SIGN_KEY needs SIGN_CERT}"
fi
log "done: $root/$dist"
ls -l "$dist" >&2
