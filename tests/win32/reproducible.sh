#!/usr/bin/env bash
# Reproducible output: reproducible.sh SOURCE_DIR WORK_DIR MKSFX
#
# The stub built twice from copies of the same sources, in two folders of
# different names and depths and with different SOURCE_DATE_EPOCH (which the
# linker would take for its time stamp), has the same bytes: neither the time
# nor the place of a build enters it. Only the stub target is built, from the
# files its build reads (tools/bench and tests/oslayer: the Windows tree
# configures the stub's decoder for the benchmark and the OS layer's contract). Then mksfx, run twice on the same folder with the
# same options a second apart, writes the same self-extractor, except with
# --entry-password, whose encryption headers are random.
set -euo pipefail
SRC=$1 WORK=$2 MKSFX=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"

build() {
    local dir=$1 epoch=$2
    mkdir -p "$dir"
    (cd "$SRC" && tar -cf - CMakeLists.txt cmake src res tests/win32 tests/oslayer tools/bench) | tar -xf - -C "$dir"
    export SOURCE_DATE_EPOCH=$epoch
    cmake -S "$dir" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$dir/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel > "$dir.log" 2>&1 &&
        cmake --build "$dir/build" --target sfxstub -j 4 >> "$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "the stub did not build in $dir"; }
}
build "$WORK/one/sfx" 1 &
first=$!
build "$WORK/two/a/longer/path/elsewhere" 1700000000 &
second=$!
wait $first && wait $second || fail "a build failed"
A=$WORK/one/sfx/build/sfxstub.exe B=$WORK/two/a/longer/path/elsewhere/build/sfxstub.exe
if ! cmp "$A" "$B"; then
    diff <(i686-w64-mingw32-objdump -p "$A") <(i686-w64-mingw32-objdump -p "$B") >&2 || true
    fail "two builds of the stub differ"
fi
echo "stub: $(stat -c %s "$A") bytes, the same from both builds"

mkdir -p in/sub
printf 'one\r\n' > in/a.txt
seq 1 5000 > in/sub/numbers.txt
head -c 100000 /dev/urandom > in/sub/random.bin
touch -d '2020-05-06 07:08:09' in/a.txt in/sub/*
for opts in "" "--password secret --title T --text X" "--split 100K" "--entry-password secret"; do
    # shellcheck disable=SC2086
    "$MKSFX" --stub "$A" -o first.exe $opts in > /dev/null
    sleep 1
    # shellcheck disable=SC2086
    "$MKSFX" --stub "$B" -o second.exe $opts in > /dev/null
    if [ "$opts" = "--entry-password secret" ]; then
        ! cmp -s first.exe second.exe || fail "mksfx $opts: the encryption headers are not random"
    else
        cmp first.exe second.exe || fail "mksfx $opts: two runs differ"
        for v in first-*.exe; do
            [ -e "$v" ] || continue
            cmp "$v" "second-${v#first-}" || fail "mksfx $opts: volume $v differs"
        done
    fi
    rm -f first*.exe second*.exe
done
echo "ok: reproducible"
