"""sfx-extract's command line from the outside: exit status, message and the
files left behind, for the errors a user meets (no archive, bad options,
passwords, existing files, damaged data) and for hostile entry names.

Fixtures are made here: small archives from Python zipfile (raw names through
ZipInfo, damaged by patching known bytes) and from Info-ZIP zip for
encryption, wrapped by hand as self-extractors so that the configuration
flags can be chosen.
"""
import os
import random
import struct
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcompare as sc

DATE = (2020, 5, 17, 10, 20, 30)
CONFIRM = (1, 0, 0, 0)


def plain_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    """entries: name -> bytes, or name -> None for a folder entry."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries.items():
            zi = zipfile.ZipInfo(name, DATE)
            zi.create_system = 0           # MS-DOS host: the low byte holds the attributes
            if data is None:
                zi.external_attr = 0x10
                z.writestr(zi, b"")
            else:
                zi.compress_type = method
                z.writestr(zi, data)


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC = _crc_table()


def header_check_passes(password, header, check):
    """Whether a password decrypts a 12-byte traditional encryption header to
    the given check byte (ZIP application note, traditional PKWARE encryption)."""
    k = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        k[0] = _CRC[(k[0] ^ b) & 0xFF] ^ (k[0] >> 8)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = _CRC[(k[2] ^ (k[1] >> 24)) & 0xFF] ^ (k[2] >> 8)

    for ch in password if isinstance(password, bytes) else password.encode():
        update(ch)
    plain = 0
    for b in header:
        t = (k[2] | 2) & 0xFFFF
        plain = b ^ (((t * (t ^ 1)) & 0xFFFF) >> 8)
        update(plain)
    return plain == check


# Passwords the tests type wrong. The header holds one check byte, so a wrong
# password passes it once in 256 tries; fixtures where one would are made again.
WRONG_PASSWORDS = ("wrong", "wr0ng-typed", "")


def encrypted_zip(path, work, password, wrong=WRONG_PASSWORDS):
    """Info-ZIP zip's encrypted one.txt and two.txt; password and the wrong
    ones are text (UTF-8) or bytes."""
    src = os.path.join(work, "enc-src")
    os.makedirs(src, exist_ok=True)
    for n, d in (("one.txt", b"first secret\n" * 50), ("two.txt", b"second secret\n")):
        with open(os.path.join(src, n), "wb") as f:
            f.write(d)
    while True:
        if os.path.exists(path):
            os.unlink(path)
        subprocess.run(["zip", "-q", "-e", "-P", password, path, "one.txt", "two.txt"], cwd=src, check=True)
        with open(path, "rb") as f:
            data = f.read()
        lucky = False
        pos = seen = 0
        while data[pos:pos + 4] == b"PK\x03\x04":
            flags, _, mtime, _, crc, csize = struct.unpack_from("<HHHHII", data, pos + 6)
            n, e = struct.unpack_from("<HH", data, pos + 26)
            header = data[pos + 30 + n + e:pos + 42 + n + e]
            # With a data descriptor (flag bit 3) Info-ZIP checks against the time instead.
            checks = {crc >> 24, mtime >> 8} if flags & 8 else {crc >> 24}
            lucky |= any(header_check_passes(w, header, c) for w in wrong for c in checks)
            if not any(header_check_passes(password, header, c) for c in checks):
                raise RuntimeError("fixture: the right password fails its own check")
            seen += 1
            pos += 30 + n + e + csize + (16 if flags & 8 else 0)
        if seen != 2:
            raise RuntimeError("fixture: walked %d of the 2 local headers" % seen)
        if not lucky:
            return


def false_password(path):
    """A wrong password that passes the check byte of the first entry of path."""
    with open(path, "rb") as f:
        data = f.read()
    flags, _, mtime, _, crc = struct.unpack_from("<HHHHI", data, 6)
    n, e = struct.unpack_from("<HH", data, 26)
    header = data[30 + n + e:42 + n + e]
    check = (mtime >> 8) if flags & 8 else (crc >> 24)
    for i in range(100000):
        if header_check_passes("x%d" % i, header, check):
            return "x%d" % i
    raise RuntimeError("fixture: no password passes the check byte")


def patch(path, offset_of, new_bytes):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        at = offset_of(data)
        data[at:at + len(new_bytes)] = new_bytes
        f.seek(0)
        f.write(data)


def first_data_offset(data):
    """Offset of the first entry's data in a ZIP."""
    n, e = struct.unpack_from("<HH", data, 26)
    return 30 + n + e


def central_csize_offset(data):
    return data.rfind(b"PK\x01\x02") + 20


def run(args, exe, dest, opts, stdin=subprocess.DEVNULL):
    cmd = [args.sfx_extract] + opts + (["-d", dest] if dest else []) + ([exe] if exe else [])
    return subprocess.run(cmd, stdin=stdin, capture_output=True, timeout=120)


def write_tree(root, files):
    """Files under root from {relative path: bytes}."""
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)


def check_files(checks, name, dest, want):
    """want: rel -> bytes (file with that content), None (folder), or False (absent)."""
    for rel, content in want.items():
        p = os.path.join(dest, rel)
        if content is False:
            checks.check(not os.path.lexists(p), "%s: %s should not exist" % (name, rel))
        elif content is None:
            checks.check(os.path.isdir(p), "%s: folder %s missing" % (name, rel))
        else:
            ok = os.path.isfile(p) and open(p, "rb").read() == content
            checks.check(ok, "%s: %s missing or wrong" % (name, rel))


def cli_cases(args, checks, scratch):
    w = scratch.folder("fixtures")
    good_zip = os.path.join(w, "good.zip")
    plain_zip(good_zip, {"a.txt": b"new a\n", "sub/": None, "sub/b.txt": b"new b\n" * 100})
    good = os.path.join(w, "good.exe")
    sc.wrap_zip(args, good_zip, good)
    confirm = os.path.join(w, "confirm.exe")
    sc.wrap_zip(args, good_zip, confirm, flags=CONFIRM,
                strings=("C:\\Target", "readme.txt", "My Title", "Line one\r\nLine two"))

    enc_zip = os.path.join(w, "enc.zip")
    encrypted_zip(enc_zip, w, "right")
    enc = os.path.join(w, "enc.exe")
    sc.wrap_zip(args, enc_zip, enc)
    # The same typed password keyed as UTF-8 (Info-ZIP zip on Linux, mksfx)
    # and as code page 1252 bytes (older Windows tools); each is tried in both
    # forms, so neither fixture may let the other form pass its check byte.
    utf8_pw, cp1252_pw = "pässwörd".encode(), "pässwörd".encode("cp1252")
    enc_keyed = {}
    for key, other in ((utf8_pw, cp1252_pw), (cp1252_pw, utf8_pw)):
        z = os.path.join(w, "enc-%d.zip" % len(key))
        encrypted_zip(z, w, key, WRONG_PASSWORDS + (other,))
        enc_keyed[key] = os.path.join(w, "enc-%d.exe" % len(key))
        sc.wrap_zip(args, z, enc_keyed[key])

    # A stored encrypted entry and a wrong password that passes its check
    # byte: the garbage it decrypts to must not count as extracted.
    src = os.path.join(w, "stored-src")
    os.makedirs(src)
    with open(os.path.join(src, "plain.txt"), "wb") as f:
        f.write(b"stored and encrypted\n" * 40)
    enc_stored_zip = os.path.join(w, "enc-stored.zip")
    subprocess.run(["zip", "-q", "-0", "-e", "-P", "right", enc_stored_zip, "plain.txt"], cwd=src, check=True)
    enc_stored = os.path.join(w, "enc-stored.exe")
    sc.wrap_zip(args, enc_stored_zip, enc_stored)
    lucky = false_password(enc_stored_zip)

    # A Deflate stream whose first block has the reserved type 3; the second
    # entry is sound and must still be extracted.
    bad_zip = os.path.join(w, "bad-deflate.zip")
    plain_zip(bad_zip, {"broken.txt": b"x" * 5000, "fine.txt": b"fine\n"})
    patch(bad_zip, first_data_offset, b"\xff")
    bad = os.path.join(w, "bad-deflate.exe")
    sc.wrap_zip(args, bad_zip, bad)

    # A stored entry whose central header claims far more data than the file holds.
    short_zip = os.path.join(w, "short.zip")
    plain_zip(short_zip, {"cut.bin": b"c" * 10000}, method=zipfile.ZIP_STORED)
    patch(short_zip, central_csize_offset, struct.pack("<I", 5000000))
    short = os.path.join(w, "short.exe")
    sc.wrap_zip(args, short_zip, short)

    not_sfx = good_zip
    missing = os.path.join(w, "does-not-exist.exe")
    a_file = os.path.join(w, "a-file")
    open(a_file, "w").close()

    existing = {"a.txt": b"old a\n"}
    # (name, exe, options, files placed in the destination first, exit, message part, files afterwards)
    cases = [
        ("no arguments", None, [], None, 2, "no FILE.exe given", {}),
        ("unknown option", good, ["--frobnicate"], None, 2, "unknown option", {}),
        ("both overwrite options", good, ["--overwrite", "--skip-existing"], None, 2, "exclude", {}),
        ("missing file", missing, [], None, 3, "cannot read", {}),
        ("folder as file", w, [], None, 3, "not a regular file", {}),
        ("plain zip, no marker", not_sfx, [], None, 3, "holds no self-extracting archive", {}),
        ("destination is a file", good, ["-d", a_file], None, 3, "not a folder", {}),
        ("extracts", good, [], None, 0, "", {"a.txt": b"new a\n", "sub": None, "sub/b.txt": b"new b\n" * 100}),
        ("missing destination is created", good, ["-d", "deeper/still"], None, 0, "",
         {"deeper/still/a.txt": b"new a\n"}),
        # Without --overwrite nothing is replaced unasked, whether the archive asks or not.
        ("kept when the archive does not ask", good, [], existing, 0, "a.txt exists; kept", {"a.txt": b"old a\n"}),
        ("--overwrite, archive does not ask", good, ["--overwrite"], existing, 0, "", {"a.txt": b"new a\n"}),
        # The archive asks and nobody can answer: the file is kept, as unzip keeps it.
        ("existing file without a terminal", confirm, [], existing, 0, "a.txt exists; kept",
         {"a.txt": b"old a\n", "sub/b.txt": b"new b\n" * 100}),
        ("--skip-existing", confirm, ["--skip-existing"], existing, 0, "",
         {"a.txt": b"old a\n", "sub/b.txt": b"new b\n" * 100}),
        ("--skip-existing, archive does not ask", good, ["--skip-existing"], existing, 0, "",
         {"a.txt": b"old a\n"}),
        ("--overwrite", confirm, ["--overwrite"], existing, 0, "", {"a.txt": b"new a\n"}),
        ("no password without a terminal", enc, [], None, 4, "--password", {"one.txt": False}),
        ("wrong password", enc, ["--password", "wrong"], None, 4, "wrong password", {"one.txt": False}),
        ("right password", enc, ["--password", "right"], None, 0, "",
         {"one.txt": b"first secret\n" * 50, "two.txt": b"second secret\n"}),
        ("password keyed as UTF-8", enc_keyed[utf8_pw], ["--password", "pässwörd"], None, 0, "",
         {"one.txt": b"first secret\n" * 50}),
        ("password keyed as code page 1252", enc_keyed[cp1252_pw], ["--password", "pässwörd"], None, 0, "",
         {"one.txt": b"first secret\n" * 50}),
        # The CRC-32 shows the password wrong; with no terminal to ask again it is a stop.
        ("wrong password passing the check byte", enc_stored, ["--password", lucky], None, 4,
         "wrong password", {"plain.txt": False}),
        ("damaged Deflate data", bad, [], None, 1, "1 entry could not be extracted", {"fine.txt": b"fine\n"}),
        # Data claimed past the end of the file would take in the directory:
        # entries that overlap it refuse the archive whole.
        ("data running into the directory", short, [], None, 3, "no complete ZIP archive", {}),
    ]
    for name, exe, opts, before, want_rc, want_msg, after in cases:
        work = scratch.folder("cli")
        dest = os.path.join(work, "dest")
        if before:
            os.makedirs(dest)
            for rel, data in before.items():
                with open(os.path.join(dest, rel), "wb") as f:
                    f.write(data)
        if opts[:1] == ["-d"]:
            target = opts[1] if os.path.isabs(opts[1]) else os.path.join(dest, opts[1])
            opts = ["-d", target] + opts[2:]
            r = run(args, exe, None, ["-q"] + opts)
        else:
            r = run(args, exe, dest if exe else None, ["-q"] + opts)
        msg = r.stderr.decode(errors="replace")
        checks.check(r.returncode == want_rc, "%s: exit %d, want %d (%s)" % (name, r.returncode, want_rc, msg.strip()))
        checks.check(want_msg in msg, "%s: message %r lacks %r" % (name, msg.strip(), want_msg))
        check_files(checks, name, dest, after)

    for opt in ("--help", "--version"):
        r = run(args, None, None, [opt])
        checks.check(r.returncode == 0 and r.stdout.startswith(b"usage:" if opt == "--help" else b"sfx-extract"),
                     "%s: exit %d, %r" % (opt, r.returncode, r.stdout[:40]))

    # --list shows the four flags, the four strings and every entry.
    r = run(args, confirm, None, ["--list"])
    out = r.stdout.decode(errors="replace")
    checks.check(r.returncode == 0, "--list: exit %d %s" % (r.returncode, r.stderr))
    for part in ("confirm overwrite  yes", "unattended         no", "multi-volume       no",
                 "encrypted body     no", "installer mode     no", '"C:\\\\Target"', '"readme.txt"', '"My Title"',
                 '"Line one\\r\\nLine two"', "a.txt", "sub/b.txt", "Deflate", "2020-05-17 10:20:30", "---D-"):
        checks.check(part in out, "--list: output lacks %r:\n%s" % (part, out))
    r = run(args, bad, None, ["--list"])
    checks.check(r.returncode == 0 and "broken.txt" in r.stdout.decode(), "--list of a damaged entry lists it")
    # --list in UTF-8: names marked UTF-8 and in code page 437, a title in
    # UTF-8 and one in code page 1252 bytes (an older builder's).
    names_zip = os.path.join(w, "names.zip")
    plain_zip(names_zip, {"日本.txt": b"ja\n", "grXYe.txt": b"old\n"})
    patch(names_zip, lambda d: d.find(b"grXYe"), b"gr\x94\xe1e")
    patch(names_zip, lambda d: d.rfind(b"grXYe"), b"gr\x94\xe1e")
    for title, shown in (("Café 日本".encode(), "Café 日本"), (b"Caf\xe9", "Café")):
        names = os.path.join(w, "names.exe")
        sc.wrap_zip(args, names_zip, names, strings=("", "", title, ""))
        r = run(args, names, None, ["--list"])
        out = r.stdout.decode(errors="replace")
        for part in ('"%s"' % shown, "日本.txt", "größe.txt"):
            checks.check(part in out, "--list in UTF-8: output lacks %r:\n%s" % (part, out))
    # A central directory that claims more entries than it holds.
    many_zip = os.path.join(w, "many.zip")
    plain_zip(many_zip, {"only.txt": b"1"})
    patch(many_zip, lambda d: d.rfind(b"PK\x05\x06") + 8, struct.pack("<HH", 3, 3))
    many = os.path.join(w, "many.exe")
    sc.wrap_zip(args, many_zip, many)
    r = run(args, many, None, ["--list"])
    out = r.stdout.decode(errors="replace")
    checks.check(r.returncode == 3 and "only.txt" in out and "damaged" in out,
                 "--list of a short central directory: exit %d\n%s" % (r.returncode, out))



def listing_cases(args, checks, scratch):
    """--list from the central directory and from the local headers of a
    split set: the date of December (the month's fourth bit), and headers at
    the edges of the local-header scan's windows (of 1,000 or 4,096 bytes),
    which overlap by 4 bytes (a header is found with its 4 signature bytes and
    one more)."""
    w = scratch.folder("listing")
    late = (2019, 12, 31, 23, 59, 58)
    z = os.path.join(w, "dec.zip")
    with zipfile.ZipFile(z, "w") as zf:
        for name in ("dec-a.txt", "dec-b.txt"):
            zi = zipfile.ZipInfo(name, late)
            zi.create_system = 0
            zf.writestr(zi, b"december\n")
    with open(z, "rb") as f:
        data = f.read()
    single = os.path.join(w, "dec.exe")
    sc.wrap_zip(args, z, single)
    r = run(args, single, None, ["--list"])
    out = r.stdout.decode(errors="replace")
    checks.check(r.returncode == 0 and out.count("2019-12-31 23:59:58") == 2,
                 "--list of December entries: exit %d\n%s" % (r.returncode, out))
    for filler in (0, 995, 996, 1992, 4091, 4092, 4093, 8184):
        folder = scratch.folder("listing-%d" % filler)
        exe = os.path.join(folder, "set.exe")
        sc.write_split_set(args, b"\0" * filler + data, [], exe)
        r = run(args, exe, None, ["--list"])
        out = r.stdout.decode(errors="replace")
        ok = r.returncode == 0 and out.count("2019-12-31 23:59:58") == 2 and "2 entries in 1 volume" in out
        checks.check(ok, "--list of a split set with %d filler bytes: exit %d\n%s" % (filler, r.returncode, out))
    # Signed volumes: the certificate table behind each volume's archive
    # bytes, named in its PE header, holds a local header signature that is
    # no entry. Listed and extracted as the unsigned set.
    folder = scratch.folder("listing-signed")
    exe = os.path.join(folder, "set.exe")
    cut = data.find(b"PK\x03\x04", 1)
    table = b"PK\x03\x04" + b"\x5c" * 60
    for path in sc.write_split_set(args, data, [cut], exe):
        with open(path, "r+b") as f:
            v = bytearray(f.read())
            pe = struct.unpack_from("<I", v, 0x3C)[0]
            struct.pack_into("<II", v, pe + 152, len(v), len(table))
            f.seek(0)
            f.write(v + table)
    r = run(args, exe, None, ["--list"])
    out = r.stdout.decode(errors="replace")
    ok = r.returncode == 0 and out.count("2019-12-31 23:59:58") == 2 and "2 entries in 2 volumes" in out
    checks.check(ok, "--list of a signed split set: exit %d\n%s" % (r.returncode, out))
    dest = os.path.join(folder, "out")
    r = run(args, exe, dest, ["-q"])
    checks.check(r.returncode == 0, "extraction of a signed split set: exit %d %s" % (r.returncode, r.stderr))
    check_files(checks, "signed split set", dest, {"dec-a.txt": b"december\n", "dec-b.txt": b"december\n"})


# Entry names that try to leave the destination, and where they must land:
# the drive prefix and leading separators go, ".." components go, the rest
# stays inside the destination.
TRAVERSAL = [
    ("../t1", "t1"),
    ("..\\t2", "t2"),
    ("/t3", "t3"),
    ("C:\\t4", "t4"),
    ("a:t5", "t5"),
    ("d/../../t6", "d/t6"),
    ("\\\\server\\share\\t7", "server/share/t7"),
    ("C:../../t8", "t8"),
    ("/".join([".."] * 12) + "/t9", "t9"),
    ("e/./f/t10", "e/f/t10"),
]


def traversal_case(args, checks, scratch):
    work = scratch.folder("traversal")
    zip_path = os.path.join(work, "evil.zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        for name, _ in TRAVERSAL:
            zi = zipfile.ZipInfo(name, DATE)
            zi.create_system = 0
            z.writestr(zi, ("content of " + name).encode())
        # A name longer than any path the program can form.
        zi = zipfile.ZipInfo("long/" + "n" * 300, DATE)
        z.writestr(zi, b"long")
        z.writestr(zipfile.ZipInfo("last.txt", DATE), b"last")
    exe = os.path.join(work, "evil.exe")
    sc.wrap_zip(args, zip_path, exe)
    # The destination lies deep in a cage; nothing may appear in the cage beside it.
    cage = os.path.join(work, "cage")
    dest = os.path.join(cage, *["l%d" % i for i in range(14)], "dest")
    os.makedirs(dest)
    r = run(args, exe, dest, ["-q"])
    checks.check(r.returncode in (0, 1), "traversal: exit %d %s" % (r.returncode, r.stderr))
    outside = []
    for dirpath, dirnames, filenames in os.walk(cage):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            if not (p == dest or p.startswith(dest + os.sep) or dest.startswith(p + os.sep)):
                outside.append(os.path.relpath(p, cage))
    checks.check(not outside, "traversal: created outside the destination: %s" % outside)
    for name, where in TRAVERSAL:
        p = os.path.join(dest, where)
        ok = os.path.isfile(p) and open(p, "rb").read() == ("content of " + name).encode()
        checks.check(ok, "traversal: %r should land at %s; found %s" % (name, where, sorted(sc.tree(dest))))
    check_files(checks, "traversal", dest, {"last.txt": b"last"})


# mksfx --method lzma through every way of the archive: one volume, a split
# set (streaming mode), entries with traditional encryption, a DES body.
def lzma_cases(args, checks, scratch):
    src = scratch.folder("lzma-in")
    rnd = random.Random(14)
    files = {
        "text.txt": b"".join(b"line %d of text that repeats\n" % (i % 500) for i in range(40000)),
        "sub/noise.bin": bytes(rnd.getrandbits(8) for _ in range(50000)),
        "sub/short.txt": b"short",
        "empty.txt": b"",
    }
    write_tree(src, files)
    cases = [
        ("one volume", [], []),
        ("split set", ["--split", "200K"], []),
        ("split set, encrypted entries", ["--split", "150K", "--entry-password", "pässwörd"],
         ["--password", "pässwörd"]),
        ("DES body", ["--level", "9", "--password", "Müller99"], ["--password", "Müller99"]),
    ]
    for name, build, extract in cases:
        work = scratch.folder("lzma-" + name.replace(" ", "-").replace(",", ""))
        exe = os.path.join(work, "setup.exe")
        r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--method", "lzma", *build, src), capture_output=True)
        checks.check(r.returncode == 0, "lzma, %s: mksfx exit %d %s" % (name, r.returncode, r.stderr))
        out = os.path.join(work, "out")
        r = sc.run_extract(args, exe, out, *extract)
        checks.check(r.returncode == 0, "lzma, %s: exit %d %s" % (name, r.returncode, r.stderr))
        check_files(checks, "lzma, " + name, out, files)


# -O names the code page of unmarked names: MS-DOS-host archives whose names
# are Cyrillic (866), Greek (737) and Japanese (932, with trail bytes 0x5C),
# extracted and listed under their UTF-8 names. An unknown code page is a
# usage error.
def oem_code_page_cases(args, checks, scratch):
    work = scratch.folder("oem-code-page")
    cases = [
        (["-O", "866"], "cp866", ["Документы/отчёт.txt", "Привет.txt"]),
        (["-O", "CP737"], "cp737", ["Ελληνικά/αρχείο.txt"]),
        (["-O", "shift_jis"], "cp932", ["ソフト/表示.txt", "日本語.txt"]),
    ]
    for opts, codec, names in cases:
        z = os.path.join(work, codec + ".zip")
        # zipfile marks every name beyond ASCII as UTF-8: the names are
        # written as placeholders of their length, then put in as codec's bytes.
        raws = [("~%0*d" % (len(n.encode(codec)) - 1, i), n.encode(codec)) for i, n in enumerate(names)]
        with zipfile.ZipFile(z, "w") as zf:
            for n, (placeholder, _) in zip(names, raws):
                zi = zipfile.ZipInfo(placeholder, DATE)
                zi.create_system = 0
                zf.writestr(zi, n.encode())
        data = open(z, "rb").read()
        for placeholder, raw in raws:
            data = data.replace(placeholder.encode(), raw)
        with open(z, "wb") as f:
            f.write(data)
        exe = os.path.join(work, codec + ".exe")
        sc.wrap_zip(args, z, exe)
        dest = os.path.join(work, "out-" + codec)
        r = run(args, exe, dest, ["-q"] + opts)
        checks.check(r.returncode == 0, "-O %s: exit %d %s" % (opts[1], r.returncode, r.stderr))
        check_files(checks, "-O " + opts[1], dest, {n: n.encode() for n in names})
        r = run(args, exe, None, ["--list"] + opts)
        out = r.stdout.decode(errors="replace")
        checks.check(r.returncode == 0 and all(n in out for n in names), "--list -O %s: %s" % (opts[1], out))
    for bad in ("utf-16", "no-such-page"):
        r = run(args, exe, os.path.join(work, "out-bad"), ["-O", bad])
        checks.check(r.returncode == 2 and b"-O " + bad.encode() in r.stderr, "-O %s: exit %d %s" %
                     (bad, r.returncode, r.stderr))


# mksfx --encryption aes256 (AE-1, and AE-2 below 20 bytes) read by
# sfx-extract, in both forms of a password beyond ASCII (mksfx keys with its
# UTF-8 bytes as given); --test; a wrong password stops the run (status 4);
# a byte changed in the code of an entry fails that entry alone (status 1).
def aes_cases(args, checks, scratch):
    src = scratch.folder("aes-in")
    rnd = random.Random(99)
    files = {
        "text.txt": b"".join(b"line %d of text\n" % i for i in range(30000)),
        "\u041f\u0430\u043f\u043a\u0430/noise.bin": bytes(rnd.getrandbits(8) for _ in range(70000)),
        "short.txt": b"short",
        "empty.txt": b"",
    }
    write_tree(src, files)
    for name, keyed in [("utf-8", "p\u00e4ssw\u00f6rd"), ("ansi", b"p\xe4ssw\xf6rd")]:
        work = scratch.folder("aes-" + name)
        exe = os.path.join(work, "setup.exe")
        r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--encryption", "aes256", "--entry-password", keyed, src),
                           capture_output=True)
        checks.check(r.returncode == 0, "aes, %s: mksfx exit %d %s" % (name, r.returncode, r.stderr))
        out = os.path.join(work, "out")
        r = sc.run_extract(args, exe, out, "--password", "p\u00e4ssw\u00f6rd")
        checks.check(r.returncode == 0, "aes, %s: exit %d %s" % (name, r.returncode, r.stderr))
        check_files(checks, "aes, " + name, out, files)
    r = subprocess.run([args.sfx_extract, "-q", "--test", "--password", "p\u00e4ssw\u00f6rd", exe], capture_output=True)
    checks.check(r.returncode == 0, "aes, --test: exit %d %s" % (r.returncode, r.stderr))
    r = sc.run_extract(args, exe, os.path.join(work, "wrong"), "--password", "passwort")
    checks.check(r.returncode == 4 and b"wrong password" in r.stderr, "aes, a wrong password: exit %d %r" % (r.returncode, r.stderr))
    data = bytearray(open(exe, "rb").read())
    z = zipfile.ZipFile(exe)
    info = z.getinfo("text.txt")
    name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    code_end = info.header_offset + 30 + name_len + extra_len + info.compress_size
    data[code_end - 4] ^= 1
    bad = os.path.join(work, "bad.exe")
    with open(bad, "wb") as f:
        f.write(data)
    out = os.path.join(work, "bad")
    r = sc.run_extract(args, bad, out, "--password", "p\u00e4ssw\u00f6rd")
    checks.check(r.returncode == 1 and b"damaged" in r.stderr, "aes, a changed code byte: exit %d %r" % (r.returncode, r.stderr))
    check_files(checks, "aes, a changed code byte", out, dict(files, **{"text.txt": False}))


def main():
    args = sc.parse_args()
    checks = sc.Checks("cli")
    scratch = sc.Scratch(args, "cli")
    try:
        cli_cases(args, checks, scratch)
        listing_cases(args, checks, scratch)
        traversal_case(args, checks, scratch)
        lzma_cases(args, checks, scratch)
        aes_cases(args, checks, scratch)
        oem_code_page_cases(args, checks, scratch)
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
