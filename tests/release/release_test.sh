#!/usr/bin/env bash
# Checks of `make release` on the committed tree (HEAD: a release is of a commit).
#
#   release_test.sh build SOURCES WORK             first release, in WORK/a
#   release_test.sh reproducible SOURCES WORK      second one, elsewhere and later; compares
#   release_test.sh empty-root SOURCES WORK        the Linux program alone in an empty root
#   release_test.sh signing SOURCES WORK           signs with a throw-away CA and verifies
#   release_test.sh refusal SOURCES WORK           no release with development credentials
set -euo pipefail

step=$1 sources=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work"

# $1: folder; a copy of HEAD, released there as a test release.
release_in() {
    local started=$SECONDS
    rm -rf "$1"
    mkdir -p "$1"
    git -C "$sources" archive --format=tar HEAD | tar -x -C "$1"
    SOURCE_DATE_EPOCH=$(git -C "$sources" log -1 --format=%ct) \
        make -C "$1" release RELEASE_TEST=1 >"$1.log" 2>&1 ||
        { tail -n 40 "$1.log" >&2; fail "make release in $1"; }
    echo "make release in $1: $((SECONDS - started)) s"
}

if [ "$step" != refusal ] && ! git -C "$sources" rev-parse --verify -q HEAD >/dev/null; then
    echo "not a git checkout: a release is made of a commit"
    exit 77
fi

case $step in
build)
    release_in "$work/a"
    ;;
reproducible)
    # Another folder at another depth, another time, zone and mask.
    (umask 077; TZ=Pacific/Kiritimati release_in "$work/second/b")
    diff <(cd "$work/a/dist" && sha256sum -- *) <(cd "$work/second/b/dist" && sha256sum -- *) ||
        fail "the two releases differ"
    (cd "$work/a/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
    echo "identical: $(ls "$work/a/dist" | tr '\n' ' ')"
    ;;
empty-root)
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    cp "$work"/a/dist/autologin-[0-9]*-linux-x86_64 "$root/autologin"
    [ "$(ls -A "$root")" = autologin ] || fail "the root holds more than the program"
    # root may enter it directly; anyone else through a user namespace of their own.
    enter=(chroot "$root")
    [ "$(id -u)" = 0 ] || enter=(unshare --map-root-user --root="$root")
    coproc PROGRAM { exec "${enter[@]}" /autologin; }
    read -r -t 10 line <&"${PROGRAM[0]}" || fail "no first line"
    [[ $line == "LOG: Local web server started on port "* ]] || fail "first line: $line"
    client=$(ls "$work"/a/dist/autologin-client-*-linux-x86_64)
    "$client" --auth empty-root --cacert "$sources/certs/dev/root-ca.pem" --port "${line##* }" \
        >"$root.client" 2>&1 &
    client_pid=$!
    while read -r -t 10 line <&"${PROGRAM[0]}" && [[ $line != CMD:* ]]; do :; done
    [ "$line" = "CMD: empty-root,0,0," ] || fail "expected the command, got: $line"
    echo true >&"${PROGRAM[1]}"
    wait "$client_pid" || fail "the client got: $(cat "$root.client")"
    echo exit >&"${PROGRAM[1]}"
    wait "$PROGRAM_PID" || fail "the program exited with $?"
    echo "served a signed command from an empty root: $(cat "$root.client")"
    rm -f "$root.client"
    ;;
signing)
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cp -r "$work/a/dist" "$dir/dist"
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj "/CN=Throw-away release test CA" 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr \
        -subj "/CN=Throw-away code signing" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext
    openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile ext -out sign.pem 2>/dev/null
    "$sources/tools/release-sign.sh" dist sign.key sign.pem
    (cd dist && sha256sum --quiet -c SHA256SUMS) || fail "signing changed the unsigned files"
    (cd dist/signed && sha256sum --quiet -c SHA256SUMS) || fail "signed/SHA256SUMS"
    verify_windows() { osslsigncode verify -CAfile ca.pem -in "$1" >verify.log 2>&1; }
    verify_linux() {
        openssl cms -verify -binary -inform DER -in "$2" -content "$1" -CAfile ca.pem \
            -purpose any -out /dev/null 2>verify.log
    }
    # A changed byte must not verify: the check looks at the program, not just the format.
    tampered() {
        local byte
        byte=$(od -An -tu1 -j4096 -N1 "$1")
        cp "$1" tampered
        # shellcheck disable=SC2059
        printf "\\$(printf %o $((byte ^ 1)))" | dd of=tampered bs=1 seek=4096 conv=notrunc status=none
        ! cmp -s "$1" tampered
    }
    for program in dist/signed/*.exe; do
        verify_windows "$program" || { cat verify.log >&2; fail "$program does not verify"; }
        # How a vendor ties a signed program to a rebuild: its signature, put on the unsigned
        # file, gives the signed file back byte for byte.
        rm -f signature.der reattached.exe
        osslsigncode extract-signature -in "$program" -out signature.der >/dev/null
        osslsigncode attach-signature -sigin signature.der -in "dist/$(basename "$program")" \
            -CAfile ca.pem -out reattached.exe >/dev/null
        cmp -s reattached.exe "$program" || fail "$program is not its unsigned file plus a signature"
        tampered "$program"
        ! verify_windows tampered || fail "a changed copy of $program verifies"
    done
    for program in dist/signed/*-linux-x86_64; do
        verify_linux "$program" "$program.p7s" || { cat verify.log >&2; fail "$program does not verify"; }
        tampered "$program"
        ! verify_linux tampered "$program.p7s" || fail "a changed copy of $program verifies"
    done
    echo "verified: $(cd dist/signed && ls | tr '\n' ' ')"
    ;;
refusal)
    # Each row: extra -D options; the variables the refusal must name.
    while IFS='|' read -r options named; do
        # shellcheck disable=SC2086
        if cmake -S "$sources" -B "$work/refusal" -DAUTOLOGIN_RELEASE=ON $options \
            >"$work/refusal.log" 2>&1; then
            fail "a release configured with $named"
        fi
        # CMake wraps its messages: compared as one line.
        tr -s ' \n' '  ' <"$work/refusal.log" | grep -qF "development ones: $named." ||
            { cat "$work/refusal.log" >&2; fail "the refusal does not name $named"; }
        rm -rf "$work/refusal"
    done <<'ROWS'
|AUTOLOGIN_TLS_KEY, AUTOLOGIN_TLS_CHAIN, AUTOLOGIN_SIGNING_SECRET, AUTOLOGIN_CREDENTIAL_KEY
-DAUTOLOGIN_SIGNING_SECRET=s3cret -DAUTOLOGIN_CREDENTIAL_KEY=k3y|AUTOLOGIN_TLS_KEY, AUTOLOGIN_TLS_CHAIN
ROWS
    echo "development credentials refused"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
