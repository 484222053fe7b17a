#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets into OUT/<target>/:
#   sfx        self-extractors made by mksfx (stored, deflated, entry
#              passwords, DES-encrypted body, split sets with their second
#              volume) with the 1 KiB fake stub of tests/support, and the ZIP
#              files of the shared corpus behind that stub and a configuration block
#              (offsets adjusted with `zip -A` where zip can), each wrapped in
#              the target's 6-byte input header
#   inflate    raw Deflate streams of the shared corpus and of the mksfx seeds
#   zipcrypto  small plaintexts under a few passwords
#   desfile    the encrypted bodies of the DES seeds
# Nothing here is committed; the seeds live in the build tree.
#
# usage: make_seeds.sh OUT_DIR [MKSFX]
# The shared corpus is SFX_CORPUS_DIR (default: ../shared/corpus beside the
# repository); without it those seeds are left out.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUT_DIR [MKSFX]}
mksfx=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
corpus=${SFX_CORPUS_DIR:-$(cd "$here/../../.." && pwd)/shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"/{sfx,inflate,zipcrypto,desfile}
# The fake stub, the marker and the configuration block (sfxfixture.py).
export PYTHONPATH="$here/../support${PYTHONPATH:+:$PYTHONPATH}"

python3 - "$work" <<'EOF'
import os, sys, zlib, random
from sfxfixture import fake_stub
work = sys.argv[1]
open(os.path.join(work, "stub.exe"), "wb").write(fake_stub(body_size=0))
random.seed(6)
tree = os.path.join(work, "tree")
os.makedirs(os.path.join(tree, "sub", "deep"))
os.makedirs(os.path.join(tree, "empty"))
open(os.path.join(tree, "a.txt"), "wb").write(b"hello, world\r\n")
open(os.path.join(tree, "sub", "text.txt"), "wb").write(b"the quick brown fox " * 300)
open(os.path.join(tree, "sub", "deep", "rand.bin"), "wb").write(bytes(random.getrandbits(8) for _ in range(3000)))
open(os.path.join(tree, "zero.bin"), "wb").write(b"")
EOF

wrap() {  # wrap CONTROL ANSWERS VOL1 [VOL2] > seed: the fuzz_sfx input header
    python3 - "$@" <<'EOF'
import sys
control, answers, v1 = int(sys.argv[1], 0), int(sys.argv[2], 0), open(sys.argv[3], "rb").read()
v2 = open(sys.argv[4], "rb").read() if len(sys.argv) > 4 else b""
n = len(v1) if v2 else 0
sys.stdout.buffer.write(bytes([control, answers, 0]) + n.to_bytes(3, "little") + v1 + v2)
EOF
}

if [ -n "$mksfx" ] && [ -x "$mksfx" ]; then
    stub="$work/stub.exe"
    m() { "$mksfx" --stub "$stub" "$@" >/dev/null 2>&1; }
    m -o "$work/plain.exe" "$work/tree" && wrap 0 0x05 "$work/plain.exe" > "$out/sfx/plain" || true
    m -o "$work/store.exe" --store --confirm-overwrite "$work/tree" && wrap 0 0x09 "$work/store.exe" > "$out/sfx/store" || true
    m -o "$work/entrypw.exe" --entry-password pw "$work/tree" && wrap 0 0x15 "$work/entrypw.exe" > "$out/sfx/entrypw" || true
    m -o "$work/des.exe" --password pw "$work/tree" && wrap 0 0x05 "$work/des.exe" > "$out/sfx/des" || true
    m -o "$work/split.exe" --split 4K "$work/tree" && [ -f "$work/split-2.exe" ] &&
        wrap 0 0x25 "$work/split.exe" "$work/split-2.exe" > "$out/sfx/split" || true
    m -o "$work/splitdes.exe" --split 4K --password pw --entry-password pw "$work/tree" &&
        [ -f "$work/splitdes-2.exe" ] &&
        wrap 0 0x25 "$work/splitdes.exe" "$work/splitdes-2.exe" > "$out/sfx/splitdes" || true
    # The encrypted bodies: everything behind the configuration block.
    for f in des splitdes; do
        [ -f "$work/$f.exe" ] || continue
        python3 - "$work/$f.exe" "$out/desfile/$f" <<'EOF'
import sys
from sfxfixture import MARKER
b = open(sys.argv[1], "rb").read()
m = b.find(MARKER)
p = m + 12
for _ in range(4):
    p = b.index(b"\0", p) + 1
# fault 0, password "pw", file temp1.fxe
open(sys.argv[2], "wb").write(bytes([0]) + b"pw".ljust(8, b"\0") + bytes([0]) + b[p:])
EOF
    done
fi

# Corpus ZIP files behind a placeholder stub and configuration block, once as
# they are (streaming mode finds their local headers) and once with the
# offsets adjusted for the prefix by `zip -A` (central-directory mode).
python3 - "$corpus" "$work" "$out/sfx" <<'EOF'
import os, subprocess, sys
from sfxfixture import config_block
corpus, work, out = sys.argv[1:4]
prefix = open(os.path.join(work, "stub.exe"), "rb").read() + config_block()
def seed(name, control, answers, vol):
    open(os.path.join(out, name), "wb").write(bytes([control, answers, 0, 0, 0, 0]) + vol)
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(corpus, "zip")) for f in fs)
for n, f in enumerate(files, 1):
    body = open(f, "rb").read()
    if len(body) > 65000:
        continue
    seed("corpus%d-stream" % n, 5, 0x05, prefix + body)      # flags patched: multi-volume
    tmp = os.path.join(work, "adjust.exe")
    open(tmp, "wb").write(prefix + body)
    try:  # zip can spin on a badly broken archive
        ok = subprocess.run(["zip", "-qA", tmp], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=5).returncode == 0
    except subprocess.TimeoutExpired:
        ok = False
    seed("corpus%d" % n, 1, 0x15, open(tmp, "rb").read() if ok else prefix + body)
EOF

# Deflate streams: the corpus' raw streams and the deflated entries of the
# seeds' ZIP parts (found through their local headers).
python3 - "$corpus" "$work" "$out/inflate" <<'EOF'
import os, sys, zlib, glob, struct
corpus, work, out = sys.argv[1:4]
k = 0
def put(data, unknown=False):
    global k
    k += 1
    open(os.path.join(out, "s%04d" % k), "wb").write(bytes([1 if unknown else 0]) + data)
for f in sorted(glob.glob(os.path.join(corpus, "deflate", "**", "*.deflate"), recursive=True)):
    put(open(f, "rb").read())
for text in [b"", b"a", b"hello hello hello hello", bytes(range(256)) * 40]:
    for level in (0, 1, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        put(c.compress(text) + c.flush())
    put(zlib.compress(text)[2:-4], unknown=True)
for f in sorted(glob.glob(os.path.join(corpus, "zip", "**", "*.zip"), recursive=True))[:200]:
    b = open(f, "rb").read()
    p = b.find(b"PK\3\4")
    while 0 <= p and p + 30 <= len(b) and k < 400:
        method, csize = struct.unpack_from("<H", b, p + 8)[0], struct.unpack_from("<I", b, p + 18)[0]
        n, e = struct.unpack_from("<HH", b, p + 26)
        start = p + 30 + n + e
        if method == 8 and 0 < csize < 65536 and start + csize <= len(b):
            put(b[start:start + csize])
        p = b.find(b"PK\3\4", p + 4)
EOF

python3 - "$out/zipcrypto" <<'EOF'
import os, sys
out = sys.argv[1]
cases = [(0, b"pw", b"secret"), (1, b"pw", b"deflated secret " * 50), (0, b"", b""),
         (1, b"a" * 40, bytes(range(256)) * 30), (0, b"\xe4\xf6\xfc", b"x" * 12000),
         (2, b"pw", bytes(13) + b"cipher"), (3, b"pw", bytes(range(40)))]
for i, (mode, pw, body) in enumerate(cases):
    open(os.path.join(out, "z%02d" % i), "wb").write(bytes([mode, len(pw)]) + pw + body)
EOF
# desfile without mksfx: empty, short and block-aligned files under a password.
python3 - "$out/desfile" <<'EOF'
import os, sys
out = sys.argv[1]
for i, size in enumerate([0, 49, 50, 58, 66, 50 + 8 * 600, 50 + 8 * 501 + 3]):
    open(os.path.join(out, "d%02d" % i), "wb").write(bytes([i % 3, ord("p"), ord("w")]) + bytes(6) +
                                                     bytes([i & 1]) + bytes((j * 7) & 255 for j in range(size)))
EOF
echo "seeds: $(ls "$out/sfx" | wc -l) sfx, $(ls "$out/inflate" | wc -l) inflate," \
     "$(ls "$out/zipcrypto" | wc -l) zipcrypto, $(ls "$out/desfile" | wc -l) desfile"
