#!/usr/bin/env bash
# Where the server's time goes, over a fixed number of full-handshake connections each
# answered with the 429: CPU samples by library and symbol (kernel included), then
# instruction counts per function. Not part of `make bench`; run bench/perf/run.sh once
# first so the harness is built. Usage: bench/perf/profile.sh [1.3|1.2]; BUILD as for run.sh;
# results in $OUT (default /tmp/autologin-profile).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD:-build}
[[ $build == /* ]] || build=$root/$build
version=${1:-1.3}
out=${OUT:-/tmp/autologin-profile}
mkdir -p "$out"
harness=$build/autologin-perf
secret=$(sed -n 's/^AUTOLOGIN_SIGNING_SECRET:[A-Z]*=//p' "$build/CMakeCache.txt")

for package in linux-perf valgrind; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null
done

# Software clock samples: this kind of machine has no hardware counters.
"$harness" --profile 3000 "$version" --secret "$secret" \
  "$(command -v perf)" record -q -e cpu-clock -F 4000 -g -o "$out/perf.data" "$build/autologin"
echo "== CPU samples by library"
perf report -i "$out/perf.data" --stdio --no-children --sort dso -g none 2>/dev/null | grep '%'
echo "== kernel paths and top symbols (inclusive)"
perf report -i "$out/perf.data" --stdio --children --sort sym -g none 2>/dev/null |
  grep '%' | head -40

"$harness" --profile 400 "$version" --secret "$secret" \
  "$(command -v valgrind)" --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
  "$build/autologin"
echo "== instructions by function (inclusive; the start-up costs about 26 M of the total)"
callgrind_annotate --inclusive=yes "$out/callgrind.out" 2>/dev/null |
  grep -E '^ *[0-9,]+ \(' | grep -v '0x0000' | cut -c1-160 | head -60
