"""Archives written by real tools, turned into self-extractors and extracted by
sfx-extract and by Info-ZIP unzip from the same file: both trees must agree in
every byte, size, mtime and in the read-only bit (the times of 7-Zip's
archives are compared with the input's: see compare_case).

Writers: Info-ZIP zip at levels 0, 1, 6, 9 and with traditional encryption;
7-Zip at several levels and with ZipCrypto, in LZMA, Deflate64 and with
AES; Python zipfile stored and
deflated, and streamed to an unseekable file (data descriptors, sizes 0 in
the local headers); ZIP64 records from Info-ZIP's -fz and Python's
force_zip64, and archives of more entries than the end record counts
(65,535 from Python without ZIP64 records, 70,000 from 7-Zip behind a
ZIP64 end record). The input folder holds empty files, an empty folder,
nested folders, a read-only file, a file just above the 32 KiB Deflate window
and one of 10 MB.
"""
import io
import os
import random
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcompare as sc

PASSWORD = "s3cret pass"
WHEN = sc.local_time(2021, 6, 15, 12, 34, 56)   # summer time in the test zone, even seconds
WHEN_WINTER = sc.local_time(2019, 1, 2, 3, 4, 6)


def build_input(root):
    rnd = random.Random(1951)
    files = {
        "readme.txt": b"plain text\r\nsecond line\n" * 20,
        "empty.txt": b"",
        "nested/deeper/deepest/leaf.txt": b"leaf\n",
        "nested/deeper/zero": b"",
        "nested/sibling.bin": rnd.randbytes(3000),
        # Random data does not shrink: writers store it, or emit stored blocks.
        "window/random-33k.bin": rnd.randbytes(33 * 1024 + 7),
        # Matches at distances up to the full 32 KiB window.
        "window/far-matches.bin": (rnd.randbytes(32 * 1024 - 3) * 3)[:90000],
        "ro/readonly.txt": b"do not change me\n",
        # Deflate64's reach: matches 60 KiB back, and runs longer than its
        # 64 KiB window.
        "window/far-matches-64k.bin": (random.Random(64).randbytes(60 * 1024) * 3)[:170000],
        "window/zeros-200k.bin": bytes(200000),
    }
    # 10 MB of mixed text and noise: many blocks, dynamic and stored.
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\n", b"  ", b"0123456789"]
    big = bytearray()
    while len(big) < 10 * 1000 * 1000:
        if rnd.random() < 0.02:
            big += rnd.randbytes(rnd.randint(100, 3000))
        else:
            big += b" ".join(rnd.choice(words) for _ in range(50))
    files["big/ten-mb.dat"] = bytes(big[:10 * 1000 * 1000])
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty-folder"))
    sc.set_tree_times(root, WHEN)
    os.utime(os.path.join(root, "readme.txt"), (WHEN_WINTER, WHEN_WINTER))
    os.chmod(os.path.join(root, "ro/readonly.txt"), 0o444)
    return files


class Unseekable(io.RawIOBase):
    """A write-only stream: zipfile then writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def python_zip(src, out, method, streamed, zip64=False):
    """With zip64, each file goes through force_zip64: its local header marks
    both sizes and gives them in a ZIP64 field, and its data descriptor
    (when streamed) holds 8-byte sizes."""
    def add_all(z):
        for dirpath, dirnames, filenames in sorted(os.walk(src)):
            for d in sorted(dirnames):
                z.write(os.path.join(dirpath, d), os.path.relpath(os.path.join(dirpath, d), src) + "/")
            for n in sorted(filenames):
                p = os.path.join(dirpath, n)
                if not zip64:
                    z.write(p, os.path.relpath(p, src), compress_type=method)
                    continue
                info = zipfile.ZipInfo.from_file(p, os.path.relpath(p, src))
                info.compress_type = method
                with open(p, "rb") as f, z.open(info, "w", force_zip64=True) as w:
                    w.write(f.read())

    if streamed:
        with open(out, "wb") as raw:
            with zipfile.ZipFile(Unseekable(raw), "w") as z:
                add_all(z)
    else:
        with zipfile.ZipFile(out, "w") as z:
            add_all(z)


def info_zip(src, out, *opts):
    subprocess.run(["zip", "-q", "-r"] + list(opts) + [out, "."], cwd=src, check=True)


def seven_zip(src, out, *opts):
    subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0"] + list(opts) + [out, "."], cwd=src,
                   check=True)


# (name, builder, password). Python's zipfile records a file's mode only in
# the Unix half of the external attributes, never the MS-DOS read-only bit
# that the program honours (as it does on Windows); there the read-only bit
# is not compared.
CASES = [
    ("infozip-0", lambda s, o: info_zip(s, o, "-0"), None),
    ("infozip-1", lambda s, o: info_zip(s, o, "-1"), None),
    ("infozip-6", lambda s, o: info_zip(s, o, "-6"), None),
    ("infozip-9", lambda s, o: info_zip(s, o, "-9"), None),
    ("infozip-6-encrypted", lambda s, o: info_zip(s, o, "-6", "-e", "-P", PASSWORD), PASSWORD),
    ("infozip-0-encrypted", lambda s, o: info_zip(s, o, "-0", "-e", "-P", PASSWORD), PASSWORD),
    ("7z-0", lambda s, o: seven_zip(s, o, "-mx=0"), None),
    ("7z-1", lambda s, o: seven_zip(s, o, "-mx=1"), None),
    ("7z-5", lambda s, o: seven_zip(s, o, "-mx=5"), None),
    ("7z-9", lambda s, o: seven_zip(s, o, "-mx=9"), None),
    ("7z-5-zipcrypto", lambda s, o: seven_zip(s, o, "-mx=5", "-mem=ZipCrypto", "-p" + PASSWORD), PASSWORD),
    ("7z-0-zipcrypto", lambda s, o: seven_zip(s, o, "-mx=0", "-mem=ZipCrypto", "-p" + PASSWORD), PASSWORD),
    # LZMA (method 14), with the end marker (flag bit 1) and without it; unzip
    # cannot extract it: these trees are compared with the input.
    ("7z-lzma", lambda s, o: seven_zip(s, o, "-mm=LZMA"), None),
    ("7z-lzma-eos", lambda s, o: seven_zip(s, o, "-mm=LZMA:eos"), None),
    ("7z-lzma-9-zipcrypto", lambda s, o: seven_zip(s, o, "-mm=LZMA", "-mx=9", "-mem=ZipCrypto", "-p" + PASSWORD),
     PASSWORD),
    # Deflate64 (method 9), plain and with ZipCrypto; unzip extracts it too.
    ("7z-deflate64", lambda s, o: seven_zip(s, o, "-mm=Deflate64"), None),
    ("7z-deflate64-9-zipcrypto",
     lambda s, o: seven_zip(s, o, "-mm=Deflate64", "-mx=9", "-mem=ZipCrypto", "-p" + PASSWORD), PASSWORD),
    # AES (method 99): AES-256 deflated, AES-128 stored, AES-192 over LZMA.
    # unzip cannot extract it: these trees are compared with the input.
    ("7z-5-aes256", lambda s, o: seven_zip(s, o, "-mx=5", "-mem=AES256", "-p" + PASSWORD), PASSWORD),
    ("7z-0-aes128", lambda s, o: seven_zip(s, o, "-mx=0", "-mem=AES128", "-p" + PASSWORD), PASSWORD),
    ("7z-lzma-aes192", lambda s, o: seven_zip(s, o, "-mm=LZMA", "-mem=AES192", "-p" + PASSWORD), PASSWORD),
    ("python-stored", lambda s, o: python_zip(s, o, zipfile.ZIP_STORED, False), None),
    ("python-deflated", lambda s, o: python_zip(s, o, zipfile.ZIP_DEFLATED, False), None),
    ("python-stored-descriptor", lambda s, o: python_zip(s, o, zipfile.ZIP_STORED, True), None),
    ("python-deflated-descriptor", lambda s, o: python_zip(s, o, zipfile.ZIP_DEFLATED, True), None),
    # ZIP64 records on small data: Info-ZIP's -fz (the central size and the
    # directory offset marked, a ZIP64 end record), Python's force_zip64.
    ("infozip-6-zip64", lambda s, o: info_zip(s, o, "-6", "-fz"), None),
    ("infozip-0-zip64-encrypted", lambda s, o: info_zip(s, o, "-0", "-fz", "-e", "-P", PASSWORD), PASSWORD),
    ("python-deflated-zip64", lambda s, o: python_zip(s, o, zipfile.ZIP_DEFLATED, False, True), None),
    ("python-stored-zip64-descriptor", lambda s, o: python_zip(s, o, zipfile.ZIP_STORED, True, True), None),
]


def compare_case(args, checks, scratch, name, zip_path, password, unzip_ok=(0, 1), input_tree=None, input_dir=None):
    work = scratch.folder(name)
    exe = os.path.join(work, name + ".exe")
    sc.make_sfx(args, zip_path, exe)
    ours, theirs = os.path.join(work, "sfx"), os.path.join(work, "unzip")
    opts = ["--password", password] if password else []
    r = sc.run_extract(args, exe, ours, *opts)
    checks.check(r.returncode == 0, "%s: sfx-extract exit %d: %s" % (name, r.returncode, r.stderr.decode(errors="replace").strip()))
    if "aes" in name:
        # The listing gives each AES entry's real method and its strength
        # (7-Zip's -mx=0 stores, -mm=LZMA is method 14, the rest deflates;
        # empty files are stored), never method 99.
        strength = "AES-" + name.split("aes")[1][:3]
        method = "Stored     0" if "-0-" in name else "LZMA      14" if "lzma" in name else "Deflate    8"
        l = subprocess.run([args.sfx_extract, "--list", exe], capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        files = [x for x in l.stdout.decode(errors="replace").splitlines() if strength in x]
        checks.check(l.returncode == 0 and any(method + " " + strength in x for x in files) and
                     b" AES " not in l.stdout,
                     "%s: --list of AES entries (%s, %s):\n%s" % (name, method, strength, l.stdout.decode(errors="replace")))
    if "lzma" in name or "aes" in name:
        theirs = input_dir
    else:
        u = sc.run_unzip(exe, theirs, password)
        checks.check(u.returncode in unzip_ok,
                     "%s: unzip exit %d: %s" % (name, u.returncode, u.stderr.decode(errors="replace").strip()))
    if not os.path.isdir(theirs):
        os.makedirs(theirs)
    # 7-Zip fills the MS-DOS time with the summer-time offset in force when
    # it runs, not the one of the file's date; its NTFS field holds the real
    # time, which unzip does not read: there the times are the input's.
    by_input = name.startswith("7z") and input_tree is not None
    diffs = sc.compare_trees(sc.tree(ours), sc.tree(theirs), check_mtime=not by_input,
                             check_writable=not name.startswith("python"))
    if by_input:
        for rel, a in sorted(sc.tree(ours).items()):
            b = input_tree.get(rel)
            if a[0] == "file" and b is not None and a[3] != b[3]:
                diffs.append("%s: mtime %s here, %s in the input" % (rel, time.ctime(a[3]), time.ctime(b[3])))
    for d in diffs:
        checks.check(False, "%s: %s" % (name, d))
    checks.check(not diffs, "%s: trees agree" % name)


def main():
    args = sc.parse_args()
    checks = sc.Checks("writers")
    scratch = sc.Scratch(args, "writers")
    try:
        src = scratch.folder("input")
        build_input(src)
        for name, build, password in CASES:
            zip_path = os.path.join(scratch.root, name + ".zip")
            build(src, zip_path)
            compare_case(args, checks, scratch, name, zip_path, password, input_tree=sc.tree(src), input_dir=src)

        # More entries than the end record's 16-bit count holds: 65,535 from
        # a writer that then writes no ZIP64 records (the count 0xFFFF), and
        # 70,000 behind a ZIP64 end record.
        for count, writer in ((65535, "python"), (70000, "7z")):
            many = os.path.join(scratch.root, "many-%d" % count)
            if not os.path.isdir(many):
                for i in range(count):
                    folder = os.path.join(many, "d%02d" % (i // 1000))
                    os.makedirs(folder, exist_ok=True)
                    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
                        f.write("%d\n" % i)
                    os.utime(os.path.join(folder, "f%05d.txt" % i), (WHEN_WINTER, WHEN_WINTER))
            zip_path = os.path.join(scratch.root, "%s-%d.zip" % (writer, count))
            if writer == "7z":
                seven_zip(many, zip_path, "-mx=1")
            else:
                with zipfile.ZipFile(zip_path, "w") as z:
                    for dirpath, dirnames, filenames in sorted(os.walk(many)):
                        dirnames.sort()
                        for n in sorted(filenames):
                            z.write(os.path.join(dirpath, n), os.path.relpath(os.path.join(dirpath, n), many))
            compare_case(args, checks, scratch, "%s-%d-entries" % (writer, count), zip_path, None,
                         input_tree=sc.tree(many), input_dir=many)

        # 7-Zip's AES archive of names beyond code page 1252 (UTF-8 names,
        # flag bit 11), a wrong password refused, a flipped data byte
        # failing the entry with its file removed.
        names_src = scratch.folder("input-names")
        named = {"\u041f\u0440\u0438\u0432\u0435\u0442.txt": b"cyrillic\n" * 100,
                 "\u65e5\u672c\u8a9e/\u30c7\u30fc\u30bf.bin": random.Random(7).randbytes(20000),
                 "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.txt": b"", "short.txt": b"abc"}
        for rel, data in named.items():
            os.makedirs(os.path.dirname(os.path.join(names_src, rel)), exist_ok=True)
            with open(os.path.join(names_src, rel), "wb") as f:
                f.write(data)
        sc.set_tree_times(names_src, WHEN)
        names_zip = os.path.join(scratch.root, "7z-aes256-names.zip")
        seven_zip(names_src, names_zip, "-mem=AES256", "-p" + PASSWORD)
        compare_case(args, checks, scratch, "7z-aes256-names", names_zip, PASSWORD, input_tree=sc.tree(names_src),
                     input_dir=names_src)
        work = scratch.folder("7z-aes-damaged")
        exe = os.path.join(work, "aes.exe")
        sc.make_sfx(args, names_zip, exe)
        r = sc.run_extract(args, exe, os.path.join(work, "wrong"), "--password", "not it")
        checks.check(r.returncode == 4 and b"wrong password" in r.stderr,
                     "AES, a wrong password: exit %d %r" % (r.returncode, r.stderr))
        data = bytearray(open(exe, "rb").read())
        at = data.find("\u30c7\u30fc\u30bf.bin".encode())       # the local header's name, then its data
        data[at + 5000] ^= 0x40
        with open(exe, "wb") as f:
            f.write(data)
        out = os.path.join(work, "out")
        r = sc.run_extract(args, exe, out, "--password", PASSWORD)
        bad = os.path.join(out, "\u65e5\u672c\u8a9e", "\u30c7\u30fc\u30bf.bin")
        checks.check(r.returncode == 1 and b"damaged" in r.stderr and not os.path.exists(bad) and
                     open(os.path.join(out, "short.txt"), "rb").read() == b"abc",
                     "AES, a flipped data byte: exit %d %r" % (r.returncode, r.stderr))

        # An archive without entries: only the end record. unzip 6.0 does not
        # find the (empty) central directory of one behind a prefix and fails.
        empty_zip = os.path.join(scratch.root, "empty.zip")
        zipfile.ZipFile(empty_zip, "w").close()
        compare_case(args, checks, scratch, "no-entries", empty_zip, None, unzip_ok=(0, 1, 3))

        # A 0-byte file in place of the archive: no end record at all.
        zero_zip = os.path.join(scratch.root, "zero.zip")
        open(zero_zip, "wb").close()
        work = scratch.folder("zero-byte")
        exe = os.path.join(work, "zero.exe")
        sc.wrap_zip(args, zero_zip, exe)
        r = sc.run_extract(args, exe, os.path.join(work, "out"))
        checks.check(r.returncode == 3, "zero-byte archive: exit %d, want 3 (no archive)" % r.returncode)
        checks.check(b"no complete ZIP archive" in r.stderr, "zero-byte archive: message: %r" % r.stderr)
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
