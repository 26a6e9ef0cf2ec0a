#!/usr/bin/env bash
# The Windows x86-64 programs, cross-built with mingw-w64: one static autologin.exe and
# autologin-client.exe in BUILD_DIR. Used by `make windows` and by the release, so that the
# program tested under Wine and the one shipped are built the same way.
#
#   tools/build-windows.sh BUILD_DIR HOST_EMBED_CREDENTIALS [CMAKE_OPTION...]
#
# HOST_EMBED_CREDENTIALS: the credential tool of a native build (it runs during the build).
# Environment: OPENSSL_CACHE (default /var/cache/autologin), JOBS.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1 host_tool=$2
shift 2
jobs=${JOBS:-$(nproc)}

openssl=$(JOBS=$jobs "$root/tools/build-openssl.sh" mingw "${OPENSSL_CACHE:-/var/cache/autologin}")
# Boost's headers without the rest of the host's /usr/include.
mkdir -p "$build/boost-headers"
ln -sfn /usr/include/boost "$build/boost-headers/boost"
build=$(cd "$build" && pwd)
cmake -S "$root" -B "$build" "$@" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DBoost_INCLUDE_DIR="$build/boost-headers" -DBoost_NO_BOOST_CMAKE=ON \
    -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_INCLUDE_DIR="$openssl/include" \
    -DLIB_EAY="$openssl/lib/libcrypto.a" -DSSL_EAY="$openssl/lib/libssl.a" \
    -DAUTOLOGIN_HOST_EMBED_CREDENTIALS="$host_tool" >&2
cmake --build "$build" -j "$jobs" --target autologin autologin-client >&2
