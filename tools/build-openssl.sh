#!/usr/bin/env bash
# OpenSSL 3 as static libraries for the release and the Windows cross build, built once from
# the upstream tarball of Debian's own source package, so both platforms ship the same code.
#
#   tools/build-openssl.sh TARGET [CACHE_DIR]   TARGET: linux (x86-64) or mingw (Windows
#                                               x86-64); CACHE_DIR default /var/cache/autologin
#
# Prints the install prefix (include/, lib/libssl.a, lib/libcrypto.a, BUILD-INFO) on standard
# output; progress goes to standard error. The prefix lives outside any checkout, in CACHE_DIR,
# named by a key over the tarball's SHA-256, the Configure flags and the compiler version, so a
# change of any of them builds anew and several checkouts share one build.
set -euo pipefail

target=${1:?usage: tools/build-openssl.sh linux|mingw [CACHE_DIR]}
cache=${2:-/var/cache/autologin}
# Static libraries only, and nothing the program does not use: no engines, no loadable
# modules or DSO loader (a static glibc program cannot dlopen), no legacy provider, no
# protocol below TLS 1.2, no DTLS, and none of the algorithms outside the program's suites,
# groups and signature schemes. The program reads no files at run time, so OpenSSL must not
# load a configuration file by itself either.
flags=(no-shared no-tests no-legacy no-engine no-module no-dso no-autoload-config
       no-ssl3 no-tls1 no-tls1_1 no-dtls no-srp no-srtp no-comp no-ct no-ocsp no-cms no-ts
       no-cmp no-gost no-ec2m no-sm2 no-sm3 no-sm4 no-aria no-bf no-camellia no-cast no-des
       no-idea no-md4 no-mdc2 no-rc2 no-rc4 no-rmd160 no-seed no-whirlpool no-blake2
       no-siphash no-siv no-ocb no-scrypt no-dsa no-weak-ssl-ciphers
       # Each function and datum in a section of its own, so that the program's link
       # (--gc-sections) drops what it never calls.
       -ffunction-sections -fdata-sections)
case $target in
linux)
    cc=gcc
    flags=(linux-x86_64 "${flags[@]}")
    # Debian's own folder: root's, and never read, since nothing loads a file from it.
    ssl_dir=/usr/lib/ssl
    compiler_package=gcc-12
    ;;
mingw)
    cross=x86_64-w64-mingw32-
    cc=${cross}gcc-posix
    flags=(mingw64 "${flags[@]}" "--cross-compile-prefix=$cross")
    # OpenSSL's own default on Windows, writable by administrators only; the install prefix
    # on this machine would name a path that any local user may create there.
    ssl_dir="C:/Program Files/Common Files/SSL"
    compiler_package=gcc-mingw-w64-x86-64-posix
    ;;
*)
    echo "usage: tools/build-openssl.sh linux|mingw [CACHE_DIR]" >&2
    exit 2
    ;;
esac
# The folders compiled into the library, fixed here rather than derived from the install
# prefix, so that the libraries name no path of this machine and two caches build the same
# bytes. (Configure takes "C:/..." for a relative path, so these are set on make's command
# line.)
dirs=("OPENSSLDIR=$ssl_dir" "ENGINESDIR=$ssl_dir/engines-3" "MODULESDIR=$ssl_dir/ossl-modules")

log() { echo "build-openssl($target): $*" >&2; }

mkdir -p "$cache"
exec 9>"$cache/openssl-$target.lock"
flock 9  # one download and build at a time across checkouts

# A private apt state for Debian's source index: the machine's own lists and caches stay
# untouched, and the system's apt lock is not needed.
apt_dir=$cache/apt-src
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
: >"$apt_dir/sources.list"
rm -f "$apt_dir"/parts/*.sources
# The same Debian archives the machine installs from, as source entries.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^deb[[:space:]].*debian' "$f" | sed 's/^deb[[:space:]]/deb-src /' >>"$apt_dir/sources.list" || true
done
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Paragraph mode: keep the stanzas that name a Debian archive and install binaries.
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ && /Types:[^\n]*deb/' "$f" |
        sed 's/^Types:.*/Types: deb-src/' >"$apt_dir/parts/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
if ! apt-get "${apt_opts[@]}" -qq update >&2; then
    ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1 || { log "cannot read Debian's source index"; exit 1; }
    log "source index not refreshed; using the one from an earlier run"
fi

# The orig tarball of the newest source version, with the hash from the signed index.
uri_line=$(apt-get "${apt_opts[@]}" --print-uris source openssl 2>/dev/null |
           grep -E "^'[^']*/openssl_[^' ]*\.orig\.tar\.gz'" | head -n1)
[ -n "$uri_line" ] || { log "no openssl orig tarball in Debian's source index"; exit 1; }
tarball=$(awk '{print $2}' <<<"$uri_line")
sha256=$(grep -oE 'SHA256:[0-9a-f]{64}' <<<"$uri_line" | cut -d: -f2)
[ -n "$sha256" ] || { log "no SHA-256 for $tarball"; exit 1; }
downloads=$cache/downloads
mkdir -p "$downloads"
if ! echo "$sha256  $downloads/$tarball" | sha256sum -c --status 2>/dev/null; then
    log "downloading $tarball"
    # The newest security version's .dsc may be missing from the mirror while its tarball
    # is there: only the tarball matters, and it is checked against the index below.
    apt_log=$(cd "$downloads" && apt-get "${apt_opts[@]}" -qq source --download-only openssl 2>&1) || true
    echo "$sha256  $downloads/$tarball" | sha256sum -c --status ||
        { echo "$apt_log" >&2; log "$tarball missing or not matching $sha256"; exit 1; }
fi

# The version line may say only "12-posix"; the package version names the exact compiler.
compiler="$("$cc" --version | head -n1) $(dpkg-query -W -f='${Version}' "$compiler_package" 2>/dev/null || true)"
key=$(printf '%s\n' "$sha256" "${flags[*]}" "${dirs[*]}" "$compiler" | sha256sum | cut -c1-16)
prefix=$cache/openssl-$target-$key
if [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ]; then
    log "cached: $prefix"
    echo "$prefix"
    exit 0
fi

log "building $tarball for $target into $prefix (about 2 minutes)"
work=$(mktemp -d "$cache/openssl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xzf "$downloads/$tarball" -C "$work"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
# OpenSSL's own compiler warnings are not ours to fix: its output goes to a log, shown only
# when the build fails.
build_log=$work/build.log
if ! (
    cd "$src"
    # Configured for its final place; staged, then moved there whole.
    # buildinf.h dates the library: the tarball's own date, not the time of this build.
    SOURCE_DATE_EPOCH=$(stat -c %Y VERSION.dat)
    export SOURCE_DATE_EPOCH
    CC=${cc#"${cross:-}"} ./Configure "${flags[@]}" --prefix="$prefix" --libdir=lib
    make -j"${JOBS:-2}" "${dirs[@]}" build_libs
    make "${dirs[@]}" install_dev DESTDIR="$work/stage"
) >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    cp "$build_log" "$cache/openssl-$target-failed.log"
    log "the OpenSSL build failed; whole log: $cache/openssl-$target-failed.log"
    exit 1
fi
{
    echo "tarball: $tarball"
    echo "source: $(awk '{print $1}' <<<"$uri_line" | tr -d "'")"
    echo "sha256: $sha256"
    echo "configure: ${flags[*]}"
    echo "make: ${dirs[*]}"
    echo "compiler: $compiler"
} >"$work/stage$prefix/BUILD-INFO"
rm -rf "$prefix"
mv "$work/stage$prefix" "$prefix"  # complete or absent, never half there
echo "$prefix"
