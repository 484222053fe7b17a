"""Every ZIP of the shared corpus, wrapped as a self-extractor (stub, marker,
empty configuration, offsets made absolute as `zip -A` does) and extracted by
sfx-extract and by unzip from the same file.

For each file sfx-extract must either succeed with a tree byte-identical to
unzip's, or fail through its own error path (a non-zero status with a
message). It must never crash, hang (a timeout per file) or create anything
outside the destination: each run happens in a cage folder, eight levels
below which the destination lies, and afterwards the cage may hold nothing
but the destination.

Successful runs whose output differs from unzip's are failures unless
KNOWN_DIFFERENCES names the file with the reason. The verdict of every file
is written to corpus-results.tsv in the current folder.
"""
import concurrent.futures
import csv
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcompare as sc

TIMEOUT = 30

# Files that extract without an error but not as unzip extracts them, and why.
# The program reads a name as UTF-8 when flag bit 11 marks it, from a
# Unicode Path extra field (0x7075) whose CRC matches, as UTF-8 when a Unix
# writer's name is valid UTF-8, and otherwise in the OEM code page (code page
# 437 natively); it writes
# '_' for the characters Windows forbids in names (control bytes included);
# it takes method and sizes from the central header, reads bit 4 of the
# external attributes as the MS-DOS folder bit, and makes no symbolic links.
# unzip on Linux keeps the bytes of a Unix writer's unmarked names as they are
# and control bytes too, trusts the local header, and honours the Unix half
# of the attributes.
NAME_BYTES = "names with control bytes or characters Windows forbids: '_' here, unzip keeps them"
UNIX_NAMES = "a Unix writer's unmarked names that are not UTF-8: read in code page 437 here, unzip keeps their bytes"
LZMA = "LZMA entries (method 14), which unzip cannot extract: extracted and checked against their CRC-32 here"
XZ_ZSTD = ("XZ and Zstandard entries (methods 95 and 93), which unzip cannot extract: extracted through "
           "liblzma and libzstd and checked against their CRC-32 here")
LOCAL_VS_CENTRAL = "local and central headers disagree; the program takes the central header, unzip the local one"
KNOWN_DIFFERENCES = {
    "zip/zip-rs/non_utf8.zip": UNIX_NAMES,
    "zip/libzip/testfile-cp437.zip": UNIX_NAMES,
    "zip/libzip/lzma-no-eos.zip": LZMA,
    "zip/libzip/testfile-lzma.zip": LZMA,
    "zip/zip-rs/xz.zip": XZ_ZSTD,
    "zip/libzip/testfile-xz.zip": XZ_ZSTD,
    "zip/libzip/testfile-zstd.zip": XZ_ZSTD,
    "zip/zip-rs/zip64_magic_in_filename_1.zip": NAME_BYTES,
    "zip/zip-rs/zip64_magic_in_filename_2.zip": NAME_BYTES,
    "zip/zip-rs/zip64_magic_in_filename_4.zip": NAME_BYTES,
    "zip/zip-rs/zip64_magic_in_filename_5.zip": NAME_BYTES,
    "zip/libzip/test-cp437.zip": NAME_BYTES,
    "zip/libzip/test-cp437-comment-utf-8.zip": NAME_BYTES,
    "zip/libzip/utf-8-standardization-output.zip": "a name marked UTF-8 from an MS-DOS host: UTF-8 here, "
                                                   "unzip converts its bytes from CP437 all the same",
    "zip/zip-rs/symlink.zip": "a Unix symbolic link entry becomes a file holding the link's target, as on Windows",
    "zip/libzip/testfile-ef.zip": "external attributes 0x81fdffff have the MS-DOS folder bit set: made as a folder",
    "zip/libzip/incons-cdsize-large.zip": "the central directory size field is not used; unzip refuses the archive",
    "zip/libzip/incons-ef-local-dupe-zip64-v1.zip": LOCAL_VS_CENTRAL,
    "zip/libzip/incons-local-compression-method.zip": LOCAL_VS_CENTRAL,
    "zip/libzip/incons-local-compsize-larger.zip": LOCAL_VS_CENTRAL,
    "zip/libzip/incons-local-compsize-smaller.zip": LOCAL_VS_CENTRAL,
}


def cage_paths(work):
    cage = os.path.join(work, "cage")
    deep = os.path.join(cage, *["l%d" % i for i in range(8)])
    return cage, os.path.join(deep, "dest"), os.path.join(cage, "tmp")


def escaped(cage, dest, tmp):
    """Paths in the cage that are neither the destination's nor the (empty) temp folder."""
    out = []
    for dirpath, dirnames, filenames in os.walk(cage):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            if p == dest or p.startswith(dest + os.sep) or p == tmp:
                continue
            if dest.startswith(p + os.sep):
                continue
            out.append(os.path.relpath(p, cage))
    return out


def run_one(args, rel, unzip_t, root):
    src = os.path.join(args.corpus, rel)
    work = os.path.join(root, rel.replace("/", "_"))
    os.makedirs(work)
    exe = os.path.join(work, "x.exe")
    sc.wrap_zip(args, src, exe)
    cage, dest, tmp = cage_paths(work)
    os.makedirs(os.path.dirname(dest))
    os.makedirs(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    res = {"path": rel, "unzip_t": unzip_t}
    try:
        # --overwrite as unzip -o: the destination is new, so only an entry
        # whose name repeats an earlier one is affected, and the later one wins.
        r = subprocess.run([args.sfx_extract, "-q", "--overwrite", "-d", dest, exe], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT, cwd=os.path.dirname(dest), env=env)
        res["rc"] = r.returncode
        res["message"] = r.stderr.decode("utf-8", "replace").strip().replace("\n", " | ")[:300]
    except subprocess.TimeoutExpired:
        res["rc"] = "timeout"
        res["message"] = ""
    res["escaped"] = escaped(cage, dest, tmp)
    res["tmp_left"] = os.listdir(tmp)
    theirs = os.path.join(work, "unzip")
    try:
        u = sc.run_unzip(exe, theirs, timeout=TIMEOUT)
        res["unzip_rc"] = u.returncode
    except subprocess.TimeoutExpired:
        res["unzip_rc"] = "timeout"
    os.makedirs(theirs, exist_ok=True)
    if res["rc"] == 0:
        ours = sc.tree(dest) if os.path.isdir(dest) else {}
        diffs = sc.compare_trees(ours, sc.tree(theirs), check_mtime=False, check_writable=False)
        res["diffs"] = diffs
        res["verdict"] = "identical" if not diffs else "differs"
    elif isinstance(res["rc"], int) and res["rc"] in (1, 3, 4):
        res["verdict"] = "failed"
    else:
        res["verdict"] = "crash" if res["rc"] != "timeout" else "hang"
    return res


def main():
    args = sc.parse_args()
    checks = sc.Checks("corpus")
    scratch = sc.Scratch(args, "corpus")
    rows = []
    manifest = os.path.join(args.corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print("corpus: skipped, no corpus at %s" % args.corpus)
        sys.exit(77)
    with open(manifest, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["path"].startswith("zip/"):
                rows.append((row["path"], row["unzip_t"]))
    results = []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = [pool.submit(run_one, args, rel, ut, scratch.root) for rel, ut in rows]
            for fut in futures:
                results.append(fut.result())
    finally:
        scratch.close()

    for r in results:
        rel = r["path"]
        checks.check(r["verdict"] not in ("crash", "hang"),
                     "%s: %s (exit %s) %s" % (rel, r["verdict"], r["rc"], r["message"]))
        checks.check(not r["escaped"], "%s: created outside the destination: %s" % (rel, r["escaped"][:5]))
        checks.check(not r["tmp_left"], "%s: left in the temporary folder: %s" % (rel, r["tmp_left"][:5]))
        if r["verdict"] == "failed":
            checks.check(r["message"] != "", "%s: failed without a message" % rel)
        if r["verdict"] == "differs":
            checks.check(rel in KNOWN_DIFFERENCES,
                         "%s: exit 0 but differs from unzip: %s" % (rel, "; ".join(r["diffs"][:4])))

    with open("corpus-results.tsv", "w") as f:
        f.write("path\tverdict\texit\tunzip_t\tunzip_exit\tnote\n")
        for r in results:
            note = KNOWN_DIFFERENCES.get(r["path"], "") if r["verdict"] == "differs" else r["message"]
            f.write("%s\t%s\t%s\t%s\t%s\t%s\n" % (r["path"], r["verdict"], r["rc"], r["unzip_t"],
                                                  r["unzip_rc"], note))
    summary = {}
    for r in results:
        key = (r["verdict"], "unzip ok" if r["unzip_t"] == "ok" else "unzip error")
        summary[key] = summary.get(key, 0) + 1
    for key in sorted(summary):
        print("%-10s %-12s %5d" % (key[0], key[1], summary[key]))
    checks.finish()


if __name__ == "__main__":
    main()
