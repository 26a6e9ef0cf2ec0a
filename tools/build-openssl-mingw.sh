#!/usr/bin/env bash
# OpenSSL 3 for the Windows cross build: Debian packages none for mingw-w64, so this builds
# the static libraries from the upstream tarball of Debian's own source package, once.
#
#   tools/build-openssl-mingw.sh [CACHE_DIR]    (default /var/cache/autologin)
#
# Prints the install prefix (include/, lib/libssl.a, lib/libcrypto.a) on standard output;
# progress goes to standard error. The prefix lives outside any checkout, in CACHE_DIR, named
# by a key over the tarball's SHA-256, the Configure flags and the compiler version, so a
# change of any of them builds anew and several checkouts share one build.
set -euo pipefail

cache=${1:-/var/cache/autologin}
cross=x86_64-w64-mingw32-
cc=${cross}gcc-posix
# Static libraries only, and nothing the program does not use: no engines, no loadable
# modules, no legacy provider. The program reads no files at run time, so OpenSSL must not
# load a configuration file by itself either.
flags=(mingw64 no-shared no-tests no-legacy no-engine no-module no-autoload-config
       "--cross-compile-prefix=$cross")
# The folders compiled into the library would otherwise name the install prefix on this
# machine, a path that any local user may create on Windows. OpenSSL's own default there is
# writable by administrators only. (Configure takes "C:/..." for a relative path, so these
# are set on the make command line.)
ssl_dir="C:/Program Files/Common Files/SSL"
dirs=("OPENSSLDIR=$ssl_dir" "ENGINESDIR=$ssl_dir/engines-3" "MODULESDIR=$ssl_dir/ossl-modules")

log() { echo "build-openssl-mingw: $*" >&2; }

mkdir -p "$cache"
exec 9>"$cache/openssl-mingw.lock"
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

# The version line says only "12-posix"; the package version names the exact compiler.
compiler="$("$cc" --version | head -n1) $(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null || true)"
key=$(printf '%s\n' "$sha256" "${flags[*]}" "${dirs[*]}" "$compiler" | sha256sum | cut -c1-16)
prefix=$cache/openssl-mingw-$key
if [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ]; then
    log "cached: $prefix"
    echo "$prefix"
    exit 0
fi

log "building $tarball for mingw-w64 into $prefix (about 2 minutes)"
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
    CC=gcc-posix ./Configure "${flags[@]}" --prefix="$prefix" --libdir=lib
    make -j"${JOBS:-2}" "${dirs[@]}" build_libs
    make "${dirs[@]}" install_dev DESTDIR="$work/stage"
) >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    cp "$build_log" "$cache/openssl-mingw-failed.log"
    log "the OpenSSL build failed; whole log: $cache/openssl-mingw-failed.log"
    exit 1
fi
{
    echo "tarball: $tarball"
    echo "sha256: $sha256"
    echo "configure: ${flags[*]}"
    echo "make: ${dirs[*]}"
    echo "compiler: $compiler"
} >"$work/stage$prefix/BUILD-INFO"
rm -rf "$prefix"
mv "$work/stage$prefix" "$prefix"  # complete or absent, never half there
echo "$prefix"
