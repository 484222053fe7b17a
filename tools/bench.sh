#!/usr/bin/env bash
# The committed benchmark: sfx-extract and the stub against Info-ZIP unzip,
# unzipsfx, 7z and bsdtar on reproducible payloads, the Deflate decoder against zlib
# and libdeflate, DES unwrapping against OpenSSL, peak memory and stub size.
#
#   tools/bench.sh [--quick]
#
# Writes build/bench/REPORT.md and prints it. --quick uses payloads a tenth of
# the size and 3 runs, to check the script itself in a few minutes.
#
# Environment (all optional):
#   BENCH_DIR    payloads, archives and results   (default build/bench)
#   BENCH_BUILD  native release build folder       (default build/bench-native)
#   SFX_STUB     the Windows stub                  (default build/win32/sfxstub.exe;
#                built in BENCH_WIN32 when it does not exist)
#   BENCH_WIN32  build folder of that stub and of the stub's decoder
#                                                  (default build/bench-win32)
#   BENCH_RUNS   timed runs per command            (default 5, --quick 3)
#   BENCH_JOBS   parallel build jobs               (default 4)
#   BENCH_SHM    tmpfs folder for the decode and DES inputs (default /dev/shm)
#
# Timing: every extractor extracts into the same fresh folder (removed before
# each run by hyperfine's --prepare). One untimed run of each command comes
# first, as warm-up, and its output is compared with the payload. Then the
# commands run in turn, one hyperfine run each, for BENCH_RUNS rounds, so a
# change of the machine's speed during the run falls on all of them alike;
# the report gives the median of the rounds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tools/wine-env.sh"
QUICK=0
for arg in "$@"; do
    case $arg in
    --quick) QUICK=1 ;;
    -h | --help) sed -n '2,27p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done

OUT=${BENCH_DIR:-$ROOT/build/bench}
BUILD=${BENCH_BUILD:-$ROOT/build/bench-native}
STUB=${SFX_STUB:-$ROOT/build/win32/sfxstub.exe}
JOBS=${BENCH_JOBS:-4}
SHM=${BENCH_SHM:-/dev/shm}
SEED=20240601
if ((QUICK)); then
    RUNS=${BENCH_RUNS:-3}
    TREE_MB=20 FILE_MB=10 SMALL_COUNT=2000 DES_MB=5 MEM_SMALL_MB=20 MEM_BIG_MB=128
    REAL_MB=20 TINY_COUNT=6000 HELD_MB=20
else
    RUNS=${BENCH_RUNS:-5}
    TREE_MB=200 FILE_MB=100 SMALL_COUNT=20000 DES_MB=50 MEM_SMALL_MB=20 MEM_BIG_MB=1920
    REAL_MB=200 TINY_COUNT=60000 HELD_MB=200
fi

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
PAY=$OUT/payload ARC=$OUT/archives DEST=$OUT/x
RES=$OUT/results.tsv
: >"$RES"
record() { printf '%s\t%s\n' "$1" "$2" >>"$RES"; }
say() { printf '\n== %s\n' "$*" >&2; }
have() { command -v "$1" >/dev/null 2>&1; }

CLEANUP=()
cleanup() {
    local c
    for c in "${CLEANUP[@]}"; do eval "$c" || true; done
}
trap cleanup EXIT
trap 'echo "bench.sh: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR

record meta.quick "$QUICK"
record meta.runs "$RUNS"
record meta.command "tools/bench.sh${*:+ $*}"
record meta.date "$(date -u '+%Y-%m-%d %H:%M UTC')"
record meta.cpu "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($(nproc) CPUs)"
record meta.commit "$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$ROOT" diff --quiet 2>/dev/null || echo ' + local changes')"

for tool in hyperfine zip unzip python3; do
    have "$tool" || { echo "bench.sh: $tool is needed (make deps)" >&2; exit 1; }
done

# ---------------------------------------------------------------- binaries
say "Building release binaries in $BUILD"
# The Windows side, as the stub is built: the stub when there is none yet, and
# the stub's decoder for the decode figures under Wine.
WIN32_BUILD=${BENCH_WIN32:-$ROOT/build/bench-win32}
WIN32_TARGETS=()
[[ -f $STUB ]] || WIN32_TARGETS+=(--target sfxstub)
have wine && WIN32_TARGETS+=(--target sfx-decode-Os --target sfx-decode-O2 --target sfxstub-close2ms-inline
    --target sfxstub-close2ms-threads)
if ((${#WIN32_TARGETS[@]})); then
    [[ -f $STUB ]] || say "No stub at $STUB: building it in $WIN32_BUILD"
    cmake -S "$ROOT" -B "$WIN32_BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
    cmake --build "$WIN32_BUILD" -j "$JOBS" "${WIN32_TARGETS[@]}" >/dev/null
    [[ -f $STUB ]] || STUB=$WIN32_BUILD/sfxstub.exe
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DSFX_STUB="$STUB" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target sfx-extract mksfx bench-gen sfx-bench >/dev/null
SFX_EXTRACT=$BUILD/sfx-extract MKSFX=$BUILD/mksfx GEN=$BUILD/bench-gen HARNESS=$BUILD/sfx-bench

WINE_OK=0
if have wine && have i686-w64-mingw32-gcc; then
    i686-w64-mingw32-gcc -O2 -s -o "$OUT/createfiles.exe" "$ROOT/tools/bench/createfiles_win32.c"
    WINE_OK=1
fi

# ---------------------------------------------------------------- payloads
# A payload is made again only when its parameters or the generator changed.
GEN_HASH=$(sha1sum "$ROOT/tools/bench/gen.cpp" | cut -c1-12)
make_payload() { # name mode amount seed
    local name=$1 dir=$PAY/$1 stamp="$2 $3 $4 $GEN_HASH"
    if [[ -f $dir.stamp && $(cat "$dir.stamp") == "$stamp" ]]; then return; fi
    rm -rf "$dir" "$dir.stamp" "$ARC/$name".*
    mkdir -p "$dir"
    case $2 in
    file) "$GEN" file "$dir/image.bin" "$3" "$4" ;;
    *) "$GEN" "$2" "$dir" "$3" "$4" ;;
    esac
    # Fixed times, so the archives come out the same on every run.
    find "$dir" -exec touch -h -d '2020-01-02 03:04:00' {} +
    echo "$stamp" >"$dir.stamp"
}

# Archive NAME.zip (Info-ZIP, level 6), NAME.exe (mksfx), NAME-wine.exe
# (unattended, extracting into $DEST) and NAME.sfx (unzipsfx).
make_archives() { # name
    local name=$1 zip=$ARC/$1.zip
    mkdir -p "$ARC"
    if [[ ! -f $zip ]]; then
        # Under a temporary name: zip adds to an existing file, and a run
        # stopped half-way must not leave a partial archive to be reused.
        rm -f "$zip.part"
        (cd "$PAY/$name" && zip -6 -q -r "$zip.part" .)
        mv "$zip.part" "$zip"
    fi
    "$MKSFX" --stub "$STUB" -o "$ARC/$name.exe" "$zip" >/dev/null
    "$MKSFX" --stub "$STUB" --unattended --dir "$WINDEST" -o "$ARC/$name-wine.exe" "$zip" >/dev/null
    if [[ -x /usr/bin/unzipsfx ]]; then
        # unzipsfx's own recipe: the stub, the archive, then zip -A to make
        # the archive's offsets count from the start of the file.
        cat /usr/bin/unzipsfx "$zip" >"$ARC/$name.sfx"
        zip -A -q "$ARC/$name.sfx" >/dev/null 2>&1
        chmod +x "$ARC/$name.sfx"
    fi
    record "files.$name" "$(find "$PAY/$name" -type f | wc -l)"
    record "folders.$name" "$(($(find "$PAY/$name" -type d | wc -l) - 1))"
    record "bytes.$name" "$(du -sb --apparent-size "$PAY/$name" | cut -f1)"
    record "zipbytes.$name" "$(stat -c %s "$zip")"
}

# A copy of folders of this system (ROOTS, relative to /; those that exist):
# their regular files (no links) in sorted path order, up to the first that
# would pass the cap of MEGABYTES. The same system gives the same payload; it
# is made again when the list of files or their sizes change. Returns 1 when
# none of the folders exists.
make_real_payload() { # name megabytes root...
    local name=$1 dir=$PAY/$1 cap=$(($2 * 1000000)) list=$PAY/$1.list root roots=()
    shift 2
    for root in "$@"; do [[ -d /$root ]] && roots+=("$root"); done
    ((${#roots[@]})) || return 1
    mkdir -p "$PAY"
    (cd / && { find "${roots[@]}" -type f -printf '%p\t%s\n' 2>/dev/null || true; } | LC_ALL=C sort) |
        awk -F'\t' -v cap="$cap" '
            # A name that differs from an earlier one only in case (Linux
            # headers have xt_DSCP.h beside xt_dscp.h) is the same file on
            # Windows, and one Windows cannot make (: * ? " < > |, a trailing
            # dot or space) comes out changed: neither can be compared with
            # the payload, so they stay out.
            seen[tolower($1)]++ || $1 ~ /[:*?"<>|]|[. ]$|[. ]\// { next }
            !full && total + $2 <= cap { total += $2; print; next } { full = 1 }' >"$list"
    local stamp="real $cap ${roots[*]} $(sha1sum <"$list" | cut -c1-12)"
    if [[ -f $dir.stamp && $(cat "$dir.stamp") == "$stamp" ]]; then return; fi
    rm -rf "$dir" "$dir.stamp" "$ARC/$name".*
    mkdir -p "$dir"
    cut -f1 "$list" | (cd / && tar -cf - --no-recursion --verbatim-files-from -T -) | tar -xf - -C "$dir"
    chmod -R u+rwX "$dir"
    find "$dir" -exec touch -h -d '2020-01-02 03:04:00' {} +
    echo "$stamp" >"$dir.stamp"
}

WINDEST=$(winpath "$DEST")
say "Payloads in $PAY (seed $SEED)"
make_payload tree tree "$TREE_MB" "$SEED"
make_payload file file "$FILE_MB" "$((SEED + 1))"
make_payload small small "$SMALL_COUNT" "$((SEED + 2))"
make_real_payload real "$REAL_MB" usr/share/doc usr/include
make_payload tiny tiny "$TINY_COUNT" "$((SEED + 6))"
# Held-out trees, each from another writer of small files, that no setting of
# the generator chose: C headers, a Python library and a Node module cache.
HELD=()
make_real_payload headers "$HELD_MB" usr/include && HELD+=(headers)
make_real_payload python "$HELD_MB" $(cd / && ls -d usr/lib/python3.* 2>/dev/null | LC_ALL=C sort | tail -1) &&
    HELD+=(python)
make_real_payload node "$HELD_MB" usr/lib/node_modules usr/share/nodejs usr/local/lib/node_modules && HELD+=(node)
record "held" "${HELD[*]}"
for p in tree file small real tiny "${HELD[@]}"; do make_archives "$p"; done

# ---------------------------------------------------------------- Wine
if ((WINE_OK)); then
    wine_env "$OUT/wineprefix"
    # winedbg disabled: a program that crashes ends at once instead of
    # waiting for a debugger nobody attends.
    WINEDLLOVERRIDES+=";winedbg.exe=d"
    CLEANUP+=("wine_stop '$OUT/xvfb'")
    if [[ -z ${DISPLAY:-} ]]; then
        # Our own X server for the run: the stub registers its window class even
        # when unattended, and Wine's user32 wants a display for that.
        have Xvfb || { echo "bench.sh: Xvfb is needed without a DISPLAY" >&2; exit 1; }
        wine_start_display "$OUT/xvfb"
    fi
    [[ -f $WINEPREFIX/system.reg ]] || say "Creating the Wine prefix $WINEPREFIX"
    # The persistent server it starts serves the whole run: otherwise every
    # timed run would also pay for starting one.
    wine_prepare_prefix "$OUT/wineboot.log" || true
fi

# ---------------------------------------------------------------- extraction
# time_commands GROUP NAME:COMMAND ... : warm-up with verification, then rounds.
time_commands() {
    local group=$1 reference=$2
    shift 2
    local names=() cmds=() entry name cmd round
    for entry in "$@"; do
        names+=("${entry%%:*}")
        cmds+=("${entry#*:}")
    done
    local i ok=()
    for i in "${!cmds[@]}"; do
        rm -rf "$DEST"
        if ! timeout 1800 bash -c "${cmds[$i]}" >/dev/null 2>"$OUT/err.txt"; then
            echo "bench.sh: ${names[$i]} failed on $group: $(head -c 300 "$OUT/err.txt")" >&2
            record "status.$group.${names[$i]}" failed
            continue
        fi
        if [[ -n $reference && ${names[$i]} != floor* ]] && ! diff -rq "$reference" "$DEST" >/dev/null 2>&1; then
            echo "bench.sh: ${names[$i]} extracted $group wrongly" >&2
            record "status.$group.${names[$i]}" wrong
            continue
        fi
        ok+=("$i")
    done
    ((${#ok[@]})) || return 0
    local args=()
    for i in "${ok[@]}"; do args+=(--command-name "${names[$i]}" "${cmds[$i]}"); done
    for round in $(seq "$RUNS"); do
        hyperfine --runs 1 --style none --prepare "rm -rf '$DEST'" --export-json "$OUT/round.json" \
            "${args[@]}" >/dev/null 2>&1 || { echo "bench.sh: hyperfine failed on $group" >&2; return 0; }
        python3 - "$OUT/round.json" "$group" >>"$RES" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"time.{sys.argv[2]}.{r['command']}\t{r['times'][0]:.6f}")
EOF
        printf '.' >&2
    done
    echo >&2
    rm -rf "$DEST"
}

extract_commands() { # name [nowine] -> the command specs for that archive
    local a=$ARC/$1
    # Every peer runs with its overwrite-without-asking option; so does ours.
    echo "ours:'$SFX_EXTRACT' -q -j 1 --overwrite -d '$DEST' '$a.exe'"
    echo "ours-jN:'$SFX_EXTRACT' -q -j $(nproc) --overwrite -d '$DEST' '$a.exe'"
    echo "unzip:unzip -q -o -d '$DEST' '$a.zip'"
    have 7z && echo "7z:7z x -y -bso0 -bsp0 -o'$DEST' '$a.zip'"
    [[ -x $a.sfx ]] && echo "unzipsfx:'$a.sfx' -q -o -d '$DEST'"
    have bsdtar && echo "bsdtar:mkdir -p '$DEST' && bsdtar -xf '$a.zip' -C '$DEST'"
    if ((WINE_OK)) && [[ ${2:-} != nowine ]]; then
        # The stub's exit code is 0 when every entry was extracted.
        echo "stub-wine:wine '$a-wine.exe'"
        echo "floor-wine:wine '$OUT/createfiles.exe' '$WINDEST' $(grep -P "^files\.$1\t" "$RES" | cut -f2) \
$(grep -P "^folders\.$1\t" "$RES" | cut -f2)"
        echo "floor0-wine:wine '$OUT/createfiles.exe' '$WINDEST' 0"
    fi
}

# The stub is not timed on the many tiny files: Wine's file creation alone
# takes about a minute per run there; nor on the held-out trees, which are
# there for sfx-extract's targets.
for p in tree file small real tiny "${HELD[@]}"; do
    say "Extraction of $p ($RUNS rounds)"
    wine=nowine
    case $p in tree | file | small | real) wine= ;; esac
    mapfile -t specs < <(extract_commands "$p" "$wine")
    time_commands "$p" "$PAY/$p" "${specs[@]}"
done

# The stub with every close 2 ms long (a virus scanner's share on Windows),
# closing in line and on its closers, on the small files.
if ((WINE_OK)); then
    say "The stub with a 2 ms close, in line and on threads ($RUNS rounds)"
    specs=()
    for v in inline threads; do
        "$MKSFX" --stub "$WIN32_BUILD/sfxstub-close2ms-$v.exe" --unattended --dir "$WINDEST" \
            -o "$ARC/small-close2ms-$v.exe" "$ARC/small.zip" >/dev/null
        specs+=("$v:wine '$ARC/small-close2ms-$v.exe'")
    done
    time_commands close2ms "$PAY/small" "${specs[@]}"
fi

# ---------------------------------------------------------------- decoding
say "Decode-only throughput"
# real-small: the real tree's entries of at most 16 KiB.
for p in tree file small real tiny real-small; do
    limit=()
    [[ $p == real-small ]] && limit=(16384)
    { "$HARNESS" inflate "$ARC/${p%-small}.zip" "$RUNS" "$SHM" "${limit[@]}" 2>"$OUT/err.txt" ||
        cat "$OUT/err.txt" >&2; } |
        while read -r _ dec _ mbps; do record "decode.$p.$dec" "$mbps"; done
done

# The stub's decoder as the stub builds it (i686, its options, the table builder -O2),
# and with -O2 for all the decoder's own files, under the same Wine: what each
# choice costs the stub (tools/bench/CMakeLists.txt builds both).
if ((WINE_OK)); then
    say "The stub's decoder under Wine"
    for v in Os O2; do
        for p in tree file small real tiny; do
            line=$(timeout 1800 wine "$WIN32_BUILD/sfx-decode-$v.exe" "$(winpath "$ARC/$p.zip")" "$RUNS" 2>/dev/null ||
                true)
            record "decode.$p.win32-$v" "$(echo "$line" | awk '{print $3}')"
        done
    done
fi

# ---------------------------------------------------------------- LZMA
# The self-extractors of the same payloads with LZMA (mksfx --method lzma
# --level 9) against Deflate at level 12 (mksfx --level 12) and against
# 7-Zip's LZMA ZIP (7z -mm=LZMA -mx=9) behind the same stub; then the
# decode-only throughput of the program's LZMA decoder on mksfx's LZMA
# entries, against liblzma's raw decoder natively, and as the stub builds it
# under Wine.
say "LZMA: self-extractor sizes and decode-only throughput"
for p in tree file real tiny; do
    "$MKSFX" --stub "$STUB" --level 12 -o "$ARC/$p-deflate12.exe" "$PAY/$p" >/dev/null
    "$MKSFX" --stub "$STUB" --method lzma --level 9 -o "$ARC/$p-lzma.exe" "$PAY/$p" >/dev/null
    record "lzmasize.$p.deflate12" "$(stat -c %s "$ARC/$p-deflate12.exe")"
    record "lzmasize.$p.lzma" "$(stat -c %s "$ARC/$p-lzma.exe")"
    if have 7z; then
        rm -f "$ARC/$p-7z-lzma.zip"
        (cd "$PAY/$p" && 7z a -tzip -mm=LZMA -mx=9 -bd -bso0 -bsp0 "$ARC/$p-7z-lzma.zip" . >/dev/null)
        record "lzmasize.$p.7z" "$(($(stat -c %s "$STUB") + $(stat -c %s "$ARC/$p-7z-lzma.zip")))"
    fi
    { "$HARNESS" lzma "$ARC/$p-lzma.exe" "$RUNS" "$SHM" 2>"$OUT/err.txt" || cat "$OUT/err.txt" >&2; } |
        while read -r _ dec _ mbps; do record "lzmadecode.$p.$dec" "$mbps"; done
    if ((WINE_OK)); then
        line=$(timeout 1800 wine "$WIN32_BUILD/sfx-decode-Os.exe" --lzma "$(winpath "$ARC/$p-lzma.exe")" "$RUNS" \
            2>/dev/null || true)
        record "lzmadecode.$p.win32-Os" "$(echo "$line" | awk '{print $3}')"
    fi
done

# ---------------------------------------------------------------- DES
if have openssl; then
    say "DES unwrapping of a $DES_MB MB body"
    PW=benchpass
    KEY=$("$HARNESS" deskey "$PW")
    D=$SHM/sfx-bench-des-$$
    mkdir -p "$D"
    CLEANUP+=("rm -rf '$D'")
    "$GEN" random "$D/plain" "$DES_MB" "$((SEED + 3))"
    # Encrypted-file layout: 50 header bytes, then DES blocks; the last block
    # holds the count of its valid bytes in its last byte. The plaintext is a
    # whole number of blocks, so the last block carries 0 bytes.
    head -c 50 /dev/zero >"$D/body"
    { cat "$D/plain"; head -c 8 /dev/zero; } |
        openssl enc -des-ecb -nopad -K "$KEY" -provider legacy -provider default >>"$D/body"
    tail -c +51 "$D/body" >"$D/blocks"
    record des.bytes "$(stat -c %s "$D/body")"
    OPENSSL_CMD="openssl enc -d -des-ecb -nopad -K $KEY -provider legacy -provider default -in '$D/blocks' -out '$D/out-openssl'"
    if "$HARNESS" des "$D/body" "$D/out-ours" "$PW" && cmp -s "$D/plain" "$D/out-ours"; then
        for round in $(seq "$RUNS"); do
            hyperfine --runs 1 --style none --export-json "$OUT/round.json" \
                --command-name ours "'$HARNESS' des '$D/body' '$D/out-ours' $PW" \
                --command-name openssl "$OPENSSL_CMD" >/dev/null 2>&1 || { echo "bench.sh: DES timing failed" >&2; break; }
            python3 - "$OUT/round.json" >>"$RES" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"time.des.{r['command']}\t{r['times'][0]:.6f}")
EOF
        done
    else
        record status.des.ours wrong
    fi
    rm -rf "$D"
fi

# ---------------------------------------------------------------- AES
# AES-256 in counter mode with HMAC-SHA1, as an AES entry is decrypted,
# against OpenSSL's aes-256-ctr and HMAC-SHA1 over the same bytes (two
# commands, one after the other, on one core each).
if have openssl; then
    say "AES-256 and HMAC-SHA1 over $DES_MB MB"
    D=$SHM/sfx-bench-aes-$$
    mkdir -p "$D"
    CLEANUP+=("rm -rf '$D'")
    "$GEN" random "$D/in" "$DES_MB" "$((SEED + 6))"
    record aes.bytes "$(stat -c %s "$D/in")"
    OPENSSL_CMD="openssl enc -d -aes-256-ctr -K $(printf '%064d' 0) -iv $(printf '%032d' 1) -in '$D/in' -out '$D/out-openssl' && openssl dgst -sha1 -hmac benchpass '$D/in' >/dev/null"
    if "$HARNESS" aes "$D/in" "$D/out-ours"; then
        for round in $(seq "$RUNS"); do
            hyperfine --runs 1 --style none --export-json "$OUT/round.json" \
                --command-name ours "'$HARNESS' aes '$D/in' '$D/out-ours'" \
                --command-name openssl "$OPENSSL_CMD" >/dev/null 2>&1 || { echo "bench.sh: AES timing failed" >&2; break; }
            python3 - "$OUT/round.json" >>"$RES" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"time.aes.{r['command']}\t{r['times'][0]:.6f}")
EOF
        done
    else
        record status.aes.ours failed
    fi
    rm -rf "$D"
fi

# ---------------------------------------------------------------- ZIP64
# An archive past 4 GiB (tests/compare/test_large.py writes it, sparse: a
# stored entry of 4 GiB of zeros, a small entry behind it and the central
# directory past 4 GiB, through the ZIP64 end record), decoded and checked by
# sfx-extract --test and by unzip -t: neither writes the 4 GiB out (--test
# writes and deletes each file in TMPDIR, here the tmpfs). The stub, whose
# positions are 32-bit, refuses the archive as too large: its exit status
# under Wine is recorded.
if have unzip; then
    say "ZIP64: an archive past 4 GiB ($RUNS rounds)"
    D=$SHM/sfx-bench-zip64-$$
    mkdir -p "$D"
    CLEANUP+=("rm -rf '$D'")
    python3 - "$ROOT/tests/compare" "$STUB" "$D/big.exe" <<'EOF'
import sys, zlib
sys.path.insert(0, sys.argv[1])
import sfxcompare as sc, test_large as tl
with open(sys.argv[2], "rb") as f:
    prefix = f.read() + sc.config_block((0, 0, 0, 0))
crc = zlib.crc32(tl.TAIL, tl.zeros_crc())
small = (tl.SMALL, 0, 0x800, zlib.crc32(tl.SMALL_DATA), len(tl.SMALL_DATA), tl.SMALL_DATA, 0, False)
tl.write_archive(sys.argv[3], prefix, [("zeros.bin", 0, 0, crc, tl.ZEROS + len(tl.TAIL), tl.TAIL, tl.ZEROS, False), small], True)
EOF
    record zip64.bytes "$(stat -c %s "$D/big.exe")"
    if TMPDIR=$SHM "$SFX_EXTRACT" -q --test "$D/big.exe"; then
        for round in $(seq "$RUNS"); do
            TMPDIR=$SHM hyperfine --runs 1 --style none --export-json "$OUT/round.json" \
                --command-name ours "'$SFX_EXTRACT' -q --test '$D/big.exe'" \
                --command-name unzip "unzip -tqq '$D/big.exe'" >/dev/null 2>&1 || { echo "bench.sh: ZIP64 timing failed" >&2; break; }
            python3 - "$OUT/round.json" >>"$RES" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"time.zip64.{r['command']}\t{r['times'][0]:.6f}")
EOF
        done
    else
        record status.zip64.ours failed
    fi
    if ((WINE_OK)); then
        status=0
        (cd "$D" && wine "$D/big.exe" /S >/dev/null 2>&1) || status=$?
        record zip64.stub "$status"
    fi
    rm -rf "$D"
fi

# ---------------------------------------------------------------- memory
say "Peak memory"
peak_rss() { # archive -> kilobytes
    rm -rf "$DEST"
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'
    rm -rf "$DEST"
}
# The large payload, its archive and one extraction at a time need about
# three times its size on disk.
MEM_SETS=(memsmall membig)
FREE_MB=$(df -Pm "$OUT" | awk 'NR == 2 {print $4}')
if ((FREE_MB < 3 * MEM_BIG_MB + 1024)); then
    echo "bench.sh: only $FREE_MB MB free in $OUT; the large memory case is left out" >&2
    record status.memory.membig "left out: not enough disk space"
    MEM_SETS=(memsmall)
fi
make_payload memsmall tree "$MEM_SMALL_MB" "$((SEED + 4))"
((${#MEM_SETS[@]} > 1)) && make_payload membig large "$MEM_BIG_MB" "$((SEED + 5))"
for p in "${MEM_SETS[@]}"; do
    mkdir -p "$ARC"
    if [[ ! -f $ARC/$p.zip ]]; then
        rm -f "$ARC/$p.zip.part"
        (cd "$PAY/$p" && zip -6 -q -r "$ARC/$p.zip.part" .)
        mv "$ARC/$p.zip.part" "$ARC/$p.zip"
    fi
    "$MKSFX" --stub "$STUB" -o "$ARC/$p.exe" "$ARC/$p.zip" >/dev/null
    record "zipbytes.$p" "$(stat -c %s "$ARC/$p.zip")"
    record "files.$p" "$(find "$PAY/$p" -type f | wc -l)"
    record "bytes.$p" "$(du -sb --apparent-size "$PAY/$p" | cut -f1)"
    record "mem.$p.ours" "$(peak_rss "$SFX_EXTRACT" -q -d "$DEST" "$ARC/$p.exe")"
    record "mem.$p.unzip" "$(peak_rss unzip -q -o -d "$DEST" "$ARC/$p.zip")"
done
# The large payload is only needed for this; the small ones stay for reruns.
rm -rf "$PAY/membig" "$PAY/membig.stamp" "$ARC"/membig.*

# ---------------------------------------------------------------- sizes
record size.stub "$(stat -c %s "$STUB")"
record size.unzipsfx "$(stat -c %s /usr/bin/unzipsfx 2>/dev/null || true)"
SFX7=$(ls /usr/lib/p7zip/7zCon.sfx /usr/lib/7zip/7zCon.sfx 2>/dev/null | head -1 || true)
record size.7zsfx "${SFX7:+$(stat -c %s "$SFX7")}"
record ver.unzip "$(unzip -v | head -1)"
have bsdtar && record ver.bsdtar "$(bsdtar --version | head -1)"
have 7z && record ver.7z "$(7z 2>/dev/null | grep -m1 -E '^(7-Zip|p7zip)' | sed 's/ *:.*//' || true)"
have wine && record ver.wine "$(wine --version)"

python3 "$ROOT/tools/bench/report.py" "$RES" >"$OUT/REPORT.md"
cat "$OUT/REPORT.md"
