#!/usr/bin/env bash
# The performance suite: installs the peer server, builds the program and the harness in the
# program's build, runs every figure on loopback with the servers on CPU 0 and the load on
# CPU 1, and prints one table (about 3 minutes). Extra arguments go to the harness, e.g.
# --quick or --only conn. BUILD names the build directory (default: build); PROGRAM another
# program to measure with that build's harness and credentials (e.g. a release in dist/).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD:-build}
[[ $build == /* ]] || build=$root/$build

missing=()
for package in nginx cmake make g++ libssl-dev libboost-dev; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)

# The build's own secret and credentials, so the requests verify and nginx serves the same
# certificate.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target autologin autologin-perf >/dev/null

# The harness pins itself to CPU 1 and starts the servers on CPU 0. The program listens on its
# fixed ports, so the run holds the lock that the tests of every checkout take for them.
exec flock /tmp/autologin-ports.lock "$build/autologin-perf" \
  --autologin "${PROGRAM:-$build/autologin}" \
  --nginx "$nginx" \
  --nginx-version "$("$nginx" -v 2>&1 | sed 's|^nginx version: ||')" \
  --secret "$(cached AUTOLOGIN_SIGNING_SECRET)" \
  --chain "$(cached AUTOLOGIN_TLS_CHAIN)" \
  --key "$(cached AUTOLOGIN_TLS_KEY)" \
  "$@"
