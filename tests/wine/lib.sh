# Shared helpers of the Wine cases (sourced by run.sh).
#
# Environment from CTest: SFX_STUB (the stub), SFX_DRIVER (wizdriver.exe),
# MKSFX (the builder), WINE_STATE (the fixture's folder, see setup.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/wine-env.sh"

: "${WINE_STATE:?}" "${SFX_STUB:?}" "${SFX_DRIVER:?}"
wine_env "$WINE_STATE/prefix"
wine_use_display "$WINE_STATE"

WIZARD_CAPTION="Ferrolix Self-Extracting Archive"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A small tree of text and binary files with a sub-folder and an empty folder.
make_tree() {
    local d=$1
    mkdir -p "$d/docs/notes" "$d/empty"
    printf 'first file\r\n' > "$d/a.txt"
    seq 1 3000 > "$d/docs/numbers.txt"
    head -c 20000 /dev/urandom > "$d/docs/notes/random.bin"
    printf '' > "$d/docs/zero.txt"
    # A fixed old time, so that a file time not set shows; a read-only file.
    find "$d" -type f -exec touch -d '2001-02-03 04:05:06' {} +
    chmod a-w "$d/a.txt"
}

# Files f01.txt .. fNN.txt, each below the 10,000 bytes after which the
# extraction drains the message queue inside a file (so posted commands are
# handled between entries, at a known place).
make_numbered() {
    local d=$1 n=$2 i
    mkdir -p "$d"
    for i in $(seq 1 "$n"); do
        i=$(printf '%02d' "$i")
        printf 'file %s\n' "$i" > "$d/f$i.txt"
    done
}

# make_sfx OUT.exe [mksfx options] INPUT-FOLDER
# Uses mksfx over the stub under test.
make_sfx() {
    local out=$1
    shift
    [ -x "${MKSFX:-}" ] || fail "mksfx not built ($MKSFX)"
    "$MKSFX" --stub "$SFX_STUB" -o "$out" "$@" > /dev/null
}

# The reference tree: what unzip makes of the self-extractor's archive.
unzip_reference() {
    local exe=$1 dir=$2 pw=${3:-}
    mkdir -p "$dir"
    if [ -n "$pw" ]; then
        unzip -qq -P "$pw" -o "$exe" -d "$dir" 2>/dev/null || true
    else
        unzip -qq -o "$exe" -d "$dir" 2>/dev/null || true
    fi
    [ -n "$(ls -A "$dir")" ] || fail "unzip extracted nothing from $exe"
}

same_tree() {
    diff -r "$1" "$2" > /dev/null || { diff -r "$1" "$2" >&2 || true; fail "trees differ: $1 $2"; }
}

# Modification times (to the second) and write permission of the files, as
# unzip made them and as the stub did.
same_times() {
    local a b
    a=$(cd "$1" && find . -type f -printf '%P %TY-%Tm-%Td %TH:%TM:%.2TS %M\n' | sort)
    b=$(cd "$2" && find . -type f -printf '%P %TY-%Tm-%Td %TH:%TM:%.2TS %M\n' | sort)
    [ "$a" = "$b" ] || { diff <(echo "$a") <(echo "$b") >&2 || true; fail "times or modes differ: $1 $2"; }
}

# run_driver SCRIPT: plays a wizdriver script (see tests/win32/wizdriver.cpp).
# The output goes through a file: programs that Wine starts on the side
# (its desktop and service processes) inherit it and outlive this test, and
# on the test's own pipe they would keep CTest waiting.
# Driver lines that start the self-extractor and walk the wizard from its
# welcome page through the destination page into the folder out.
walk_into_out() {
    cat <<END
start $WSFX
click wizard 101
expect wizard 109 Browse
settext wizard 103 "$(winpath out)"
click wizard 101
END
}

# The same walk, opening the folder browser on the way and cancelling it.
walk_via_browser_into_out() {
    cat <<END
start $WSFX
click wizard 101
expect wizard 109 Browse
click wizard 109
wait "Browse for Folder"
click "Browse for Folder" 2
gone "Browse for Folder"
settext wizard 103 "$(winpath out)"
click wizard 101
END
}

# Driver lines that wait for the completion page and press Finish, the end
# of every walk that extracts; the exit code is 0 (all extracted) unless
# given (1: some entries failed).
press_finish() {
    cat <<END
expect wizard 102 Finish
click wizard 102
exit ${1:-0}
END
}

run_driver() {
    local rc=0
    wine "$SFX_DRIVER" "$(winpath "$1")" < /dev/null > "$1.log" 2>&1 || rc=$?
    cat "$1.log"
    [ $rc = 0 ] || fail "wizdriver script $1"
}

# Runs the self-extractor under test ($WSFX), which is to finish without
# showing a window (an unattended run), through the driver script $S; the
# exit code is 0 unless given.
run_unattended() {
    printf 'nowindows\nstart %s\nexit %s\n' "$WSFX" "${1:-0}" > "$S"
    run_driver "$S"
}

# Bounded wait for a file that a launched program writes.
wait_for_file() {
    local f=$1 i
    for i in $(seq 300); do
        [ -e "$f" ] && return 0
        sleep 0.1
    done
    fail "no file $f"
}
