#!/usr/bin/env bash
# The bill of materials of a release (CycloneDX 1.5 JSON on standard output): every library
# linked into the programs, its exact version and where its source came from.
#
#   tools/release-bom.sh VERSION OPENSSL_LINUX_PREFIX OPENSSL_MINGW_PREFIX
#
# Deterministic: its only date is SOURCE_DATE_EPOCH's.
set -euo pipefail

version=$1 openssl_linux=$2 openssl_mingw=$3
: "${SOURCE_DATE_EPOCH:?}"

info() { sed -n "s/^$2: //p" "$1/BUILD-INFO"; }
# $1: binary package; prints "SOURCE-PACKAGE VERSION" of the Debian source it came from.
debian_source() { dpkg-query -W -f='${source:Package} ${source:Version}' "$1"; }
pool_url() {
    local letter=${1:0:1}
    [[ $1 == lib* ]] && letter=${1:0:4}
    echo "https://deb.debian.org/debian/pool/main/$letter/$1/"
}

# $1 name, $2 version, $3 binary package (the build machine's), $4 use, $5 SPDX licence expression.
debian_component() {
    local source source_version
    read -r source source_version <<<"$(debian_source "$3")"
    cat <<JSON
    {
      "type": "library", "bom-ref": "$1", "name": "$1", "version": "$2",
      "licenses": [{"expression": "$5"}],
      "purl": "pkg:deb/debian/$source@$source_version?arch=source",
      "externalReferences": [{"type": "distribution", "url": "$(pool_url "$source")"}],
      "properties": [{"name": "autologin:use", "value": "$4"},
                     {"name": "autologin:debian-package", "value": "$3 $(dpkg-query -W -f='${Version}' "$3")"}]
    }
JSON
}

[ "$(info "$openssl_linux" sha256)" = "$(info "$openssl_mingw" sha256)" ] ||
    { echo "release-bom: the two OpenSSL builds come from different sources" >&2; exit 1; }
tarball=$(info "$openssl_linux" tarball)
openssl_version=${tarball#openssl_}
openssl_version=${openssl_version%.orig.tar.gz}
boost_version=$(sed -n 's/^#define BOOST_LIB_VERSION "\([0-9]*\)_\([0-9]*\)"/\1.\2.0/p' /usr/include/boost/version.hpp)
gcc_version=$(gcc -dumpfullversion)
glibc_version=$(dpkg-query -W -f='${source:Upstream-Version}' libc6-dev)
mingw_version=$(dpkg-query -W -f='${source:Upstream-Version}' mingw-w64-x86-64-dev)

components=()
components+=("$(cat <<JSON
    {
      "type": "library", "bom-ref": "openssl", "name": "openssl", "version": "$openssl_version",
      "licenses": [{"license": {"id": "Apache-2.0"}}],
      "purl": "pkg:generic/openssl@$openssl_version",
      "hashes": [{"alg": "SHA-256", "content": "$(info "$openssl_linux" sha256)"}],
      "externalReferences": [{"type": "distribution", "url": "$(info "$openssl_linux" source)",
                              "comment": "upstream tarball of Debian's openssl source package, checked against Debian's signed index; Debian's patches not applied"}],
      "properties": [{"name": "autologin:use", "value": "linked statically into every program"},
                     {"name": "autologin:configure-linux", "value": "$(info "$openssl_linux" configure)"},
                     {"name": "autologin:configure-windows", "value": "$(info "$openssl_mingw" configure)"}]
    }
JSON
)")
components+=("$(debian_component boost "$boost_version" libboost1.74-dev "headers only (Asio)" BSL-1.0)")
components+=("$(debian_component libstdc++ "$gcc_version" libstdc++-12-dev \
    "linked statically into the Linux programs" "GPL-3.0-or-later WITH GCC-exception-3.1")")
components+=("$(debian_component glibc "$glibc_version" libc6-dev \
    "linked statically into the Linux programs" LGPL-2.1-or-later)")
components+=("$(debian_component libstdc++-mingw "$gcc_version" g++-mingw-w64-x86-64-posix \
    "linked statically into the Windows programs" "GPL-3.0-or-later WITH GCC-exception-3.1")")
components+=("$(debian_component mingw-w64-runtime "$mingw_version" mingw-w64-x86-64-dev \
    "linked statically into the Windows programs" "ZPL-2.1 AND MIT")")
refs=$(printf '"%s", ' openssl boost libstdc++ glibc libstdc++-mingw mingw-w64-runtime)

cat <<JSON
{
  "bomFormat": "CycloneDX",
  "specVersion": "1.5",
  "version": 1,
  "metadata": {
    "timestamp": "$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)",
    "component": {"type": "application", "bom-ref": "autologin", "name": "autologin",
                  "version": "$version"}
  },
  "components": [
$(IFS=$'\n'; printf '%s,\n' "${components[@]}" | sed '$ s/,$//')
  ],
  "dependencies": [{"ref": "autologin", "dependsOn": [${refs%, }]}]
}
JSON
