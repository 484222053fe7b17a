"""What sfx-extract reports about the data it wrote, and what it leaves behind.

- Split sets: each file against its local header, then the entries handled
  against the central directory of the last volume: a damaged local size that
  makes the scan step over entries, a volume of another set with the same
  layout and two volumes swapped must not end as success.
- A file that fails its CRC-32 check followed by a folder entry of the same
  name, in both modes, is still a failed entry.
- A split set whose entries keep their CRC-32 in data descriptors is checked
  against them.
- Each failed entry's line says what failed (damaged data, the method, a
  link or folder in its place, a path too long); an entry whose ZIP64 field
  gives it 2 GiB or more is refused, one whose ZIP64 field holds its size is
  extracted.
- --test: the same statuses as an extraction, and no file left anywhere.
- A temporary folder that cannot take the decrypted archive body is reported
  as such, never as a wrong password.
- Names with terminal control sequences are printed escaped everywhere
  (the password prompt on a terminal included).
- The decrypted body has no name on disk, even while the run uses it;
  SIGTERM, SIGHUP, SIGQUIT and SIGINT then leave no file of the run behind,
  and SIGKILL leaves at most the empty work folder.

Fixtures: folders of random data (seeded) packed by mksfx, ZIP files from
Python zipfile wrapped by hand (sfxcompare.wrap_zip) or given to mksfx,
damaged by patching known bytes.
"""
import io
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import zipfile
import zlib

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcompare as sc
import test_cli
import test_terminal
import test_volumes
import test_writers

DATA_PER_VOLUME = 30000
STAMP = slice(sc.STAMP_NUMBER, sc.STAMP_NUMBER + 2)   # the volume number in each volume's header area
IDENTITY = slice(sc.STAMP_IDENTITY, sc.STAMP_END)     # the set's identity beside it


def make_folder(root, seed):
    """Ten files of fixed sizes with seeded random contents: two seeds give two
    sets with one layout when stored."""
    rnd = random.Random(seed)
    sizes = [5000, 40000, 3000, 3000, 3000, 25000, 2000, 50000, 1000, 8000]
    for i, n in enumerate(sizes):
        with open(os.path.join(root, "f%02d.bin" % i), "wb") as f:
            f.write(rnd.randbytes(n))
    sc.set_tree_times(root, sc.local_time(2021, 7, 1, 12, 0, 0))


def volumes(folder):
    """The volumes' paths in volume order."""
    return [os.path.join(folder, n) for n in test_volumes.volumes_of(folder)]


def build_set(args, checks, work, name, src, *opts):
    out = os.path.join(work, name)
    os.makedirs(out)
    exe = os.path.join(out, "set.exe")
    split = str(len(sc.stub_bytes(args)) + DATA_PER_VOLUME)
    r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--split", split, *opts, src), capture_output=True, text=True)
    checks.check(r.returncode == 0, "mksfx %s: %s" % (name, r.stderr.strip()))
    return exe


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def damage_local_size(vol1):
    """The first entry's local compressed size grows by 20,000: the scan steps
    over the entries behind it on the first volume."""
    data = bytearray(read(vol1))
    at = data.find(b"PK\x03\x04", data.find(sc.MARKER))
    csize = struct.unpack_from("<I", data, at + 18)[0]
    struct.pack_into("<I", data, at + 18, csize + 20000)
    write(vol1, bytes(data))


def without_identity(*exes):
    """The sets of these first volumes as older builders wrote them: no set
    identity in the volumes' stamps, so only the check at the end can tell a
    volume of another set."""
    for exe in exes:
        for v in volumes(os.path.dirname(exe)):
            data = bytearray(read(v))
            data[IDENTITY] = bytes(4)
            write(v, bytes(data))


def swap_volumes(a, b):
    """Swaps the contents of two volumes, each keeping the volume number of its
    name, as volumes copied in the wrong order would be found."""
    da, db = bytearray(read(a)), bytearray(read(b))
    da[STAMP], db[STAMP] = db[STAMP], da[STAMP]
    write(a, bytes(db))
    write(b, bytes(da))


def split_cases(args, checks, scratch):
    work = scratch.folder("split")
    src_a, src_b = os.path.join(work, "in-a"), os.path.join(work, "in-b")
    os.makedirs(src_a)
    os.makedirs(src_b)
    make_folder(src_a, 1)
    make_folder(src_b, 2)
    want = sc.tree(src_a)

    def fresh(name, *opts):
        return build_set(args, checks, work, name, src_a, *opts)

    # (name, how the set is made, exit status, message part)
    cases = []
    exe = fresh("sound", "--store")
    cases.append(("sound stored set", exe, 0, ""))
    exe = fresh("sound-deflate")
    cases.append(("sound deflated set", exe, 0, ""))
    exe = fresh("des", "--store", "--password", "despw")
    cases.append(("sound DES-encrypted set", exe, 0, ""))

    exe = fresh("damaged-size")
    damage_local_size(volumes(os.path.dirname(exe))[0])
    cases.append(("damaged local size drops entries", exe, 4, "incomplete or mixed"))

    exe = fresh("foreign", "--store")
    other = build_set(args, checks, work, "other", src_b, "--store")
    without_identity(exe, other)
    va, vb = volumes(os.path.dirname(exe)), volumes(os.path.dirname(other))
    checks.check(len(va) == len(vb) >= 4 and [os.path.getsize(p) for p in va] == [os.path.getsize(p) for p in vb],
                 "the two stored sets should have one layout: %s %s" % (va, vb))
    # Volume 3 holds local headers; volume 2 only data of the entry that
    # runs through it, which that entry's check finds.
    shutil.copyfile(vb[2], va[2])
    cases.append(("volume 3 of another set of the same layout", exe, 4, "incomplete or mixed"))
    exe = fresh("foreign-data", "--store")
    without_identity(exe)
    shutil.copyfile(vb[1], volumes(os.path.dirname(exe))[1])
    cases.append(("volume 2 (data only) of another set", exe, 1, "f01.bin: damaged (CRC-32 mismatch)"))
    # With the set identity mksfx writes, the volume of another set is
    # refused where it is found, by name, before anything is read from it.
    other_id = build_set(args, checks, work, "other-id", src_b, "--store")
    for n in (1, 2):
        exe = fresh("foreign-id-%d" % (n + 1), "--store")
        shutil.copyfile(volumes(os.path.dirname(other_id))[n], volumes(os.path.dirname(exe))[n])
        cases.append(("volume %d of another set with its identity" % (n + 1), exe, 4,
                      "set-%d.exe belongs to another archive and is not used" % (n + 1)))

    # The last volume's end record damaged: the set cannot be checked
    # against its directory, which is said (the entries are as stored).
    exe = fresh("no-end-record", "--store")
    last = volumes(os.path.dirname(exe))[-1]
    data = bytearray(read(last))
    data[data.rfind(b"PK\x05\x06") + 3] = 0x07
    write(last, bytes(data))
    cases.append(("last volume without an end record", exe, 0, "holds no end record"))

    exe = fresh("swapped", "--store")
    v = volumes(os.path.dirname(exe))
    swap_volumes(v[1], v[2])
    cases.append(("volumes 2 and 3 swapped", exe, 4, "incomplete or mixed"))

    exe = fresh("des-foreign", "--store", "--password", "despw")
    other = build_set(args, checks, work, "des-other", src_b, "--store", "--password", "despw")
    without_identity(exe, other)
    shutil.copyfile(volumes(os.path.dirname(other))[2], volumes(os.path.dirname(exe))[2])
    cases.append(("DES set with volume 3 of another set", exe, 4, "incomplete or mixed"))
    # Keyed with the code page 1252 bytes of the typed password, as an older
    # builder keyed it (mksfx takes a password file's bytes as they are): the
    # body opens with that form, and the check of the set must read the last
    # volumes with it too, or it finds no directory and passes the mix.
    cp1252 = os.path.join(work, "cp1252-password")
    write(cp1252, "Müller".encode("cp1252"))
    exe = fresh("des-1252", "--store", "--password-file", cp1252)
    cases.append(("DES set keyed in code page 1252", exe, 0, ""))
    exe = fresh("des-1252-foreign", "--store", "--password-file", cp1252)
    other = build_set(args, checks, work, "des-1252-other", src_b, "--store", "--password-file", cp1252)
    without_identity(exe, other)
    shutil.copyfile(volumes(os.path.dirname(other))[2], volumes(os.path.dirname(exe))[2])
    cases.append(("DES set keyed in code page 1252 with volume 3 of another set", exe, 4, "incomplete or mixed"))

    for name, exe, want_rc, want_msg in cases:
        out = os.path.join(os.path.dirname(exe), "out")
        opts = ["--password", "Müller" if "1252" in name else "despw"] if "DES" in name else []
        for mode in ("extract", "test"):
            if mode == "extract":
                r = sc.run_extract(args, exe, out, *opts)
            else:
                r = subprocess.run([args.sfx_extract, "-q", "-t"] + opts + [exe], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=120)
            msg = r.stderr.decode(errors="replace").strip()
            checks.check(r.returncode == want_rc, "%s (%s): exit %d, want %d: %s" % (name, mode, r.returncode, want_rc, msg))
            checks.check(want_msg in msg, "%s (%s): message lacks %r: %s" % (name, mode, want_msg, msg))
        if want_rc == 0:
            diffs = sc.compare_trees(sc.tree(out), want)
            checks.check(not diffs, "%s: output differs from the input: %s" % (name, diffs))


def same_name_cases(args, checks, scratch):
    """A file whose stored data is damaged, then a folder entry of its name."""
    work = scratch.folder("same-name")
    zip_path = os.path.join(work, "same.zip")
    body = b"the data of x\n" * 30
    with zipfile.ZipFile(zip_path, "w") as z:
        zi = zipfile.ZipInfo("x", test_cli.DATE)
        zi.create_system = 0
        z.writestr(zi, body)
        zi = zipfile.ZipInfo("x/", test_cli.DATE)
        zi.create_system = 0
        zi.external_attr = 0x10
        z.writestr(zi, b"")
        z.writestr(zipfile.ZipInfo("after.txt", test_cli.DATE), b"after\n")
    single = os.path.join(work, "single.exe")
    sc.wrap_zip(args, zip_path, single)
    split_dir = os.path.join(work, "split")
    os.makedirs(split_dir)
    split = os.path.join(split_dir, "set.exe")
    r = subprocess.run(sc.mksfx_cmd(args, "-o", split, "--store", "--split",
                                    str(len(sc.stub_bytes(args)) + 3000), zip_path), capture_output=True, text=True)
    checks.check(r.returncode == 0, "mksfx of same.zip: %s" % r.stderr.strip())
    for exe in [single] + volumes(split_dir)[:1]:
        data = bytearray(read(exe))
        at = data.find(body)
        data[at + 5] ^= 0x20
        write(exe, bytes(data))
    for name, exe in (("central directory", single), ("split set", split)):
        r = sc.run_extract(args, exe, os.path.join(work, "out-" + name.replace(" ", "-")))
        msg = r.stderr.decode(errors="replace").strip()
        # The core fails the damaged entry itself (its CRC-32), before the tool's check.
        checks.check(r.returncode == 1 and ("error extracting x" in msg or "x: the extracted data fails its CRC-32 check" in msg),
                     "%s: a damaged file followed by a folder of its name: exit %d: %s" % (name, r.returncode, msg))


def set_method(data, method):
    """The first entry's local and central header say method."""
    for sig, field in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        struct.pack_into("<H", data, data.find(sig) + field, method)


def zip64_in_central_header_only(path, data, size=None):
    """One stored entry whose central header marks its size 0xFFFFFFFF and
    gives it (or `size`) in a ZIP64 extra field (0x0001), as Info-ZIP zip does
    for an entry of 4 GiB or more (and for every entry with -fz), while the
    end record holds its plain values: written field by field."""
    name = b"big.bin"
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0x5000, 0x50B1, crc, len(data), len(data),
                        len(name), 0) + name + data
    extra = struct.pack("<HHQ", 0x0001, 8, len(data) if size is None else size)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x5000, 0x50B1, crc, len(data),
                          0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    write(path, local + central + end)


def error_line_cases(args, checks, scratch):
    """Without a terminal each failed entry gets one line that says what failed,
    from the core's failure kind; the exit status stays 1. And an archive that
    is ZIP64 in a central header alone is refused by name, nothing written."""
    work = scratch.folder("error-lines")
    body = b"the stored data of x\n" * 50

    def fixture(name, entries, method=zipfile.ZIP_STORED, change=None):
        zip_path = os.path.join(work, name + ".zip")
        test_cli.plain_zip(zip_path, entries, method=method)
        if change:
            data = bytearray(read(zip_path))
            change(data)
            write(zip_path, bytes(data))
        exe = os.path.join(work, name + ".exe")
        sc.wrap_zip(args, zip_path, exe)
        return exe

    def flip(data):
        data[test_cli.first_data_offset(data) + 5] ^= 0x20

    def bad_block(data):
        data[test_cli.first_data_offset(data)] = 0x07   # a last block of the reserved type 3

    def method(m):
        return lambda data: set_method(data, m)

    def link_in_place(dest):
        os.symlink(os.path.join(work, "elsewhere"), os.path.join(dest, "x"))

    def folder_in_place(dest):
        os.makedirs(os.path.join(dest, "x", "inside"))

    entries = {"x": body, "after.txt": b"after\n"}
    # (name, self-extractor, what the destination holds first, the line's reason)
    cases = [
        ("damaged stored data", fixture("crc", entries, change=flip), None, "damaged (CRC-32 mismatch)"),
        ("Deflate data that does not decode", fixture("undecodable", entries, zipfile.ZIP_DEFLATED, bad_block),
         None, "damaged (its data does not decode or is cut short)"),
        ("PPMd", fixture("ppmd", entries, change=method(98)), None, "unsupported compression method 98 (PPMd)"),
        # Stored bytes labelled as the methods decoded by libraries: damaged.
        ("bzip2 that does not decode", fixture("bzip2", entries, change=method(12)), None,
         "damaged (its data does not decode or is cut short)"),
        ("XZ that does not decode", fixture("xz", entries, change=method(95)), None,
         "damaged (its data does not decode or is cut short)"),
        ("Zstandard that does not decode", fixture("zstd", entries, change=method(93)), None,
         "damaged (its data does not decode or is cut short)"),
        ("AES", fixture("aes", entries, change=method(99)), None, "unsupported compression method 99 (AES encryption)"),
        ("a link where the file goes", fixture("link", entries), link_in_place,
         "a symbolic link stands in its place; left as it is"),
        ("a folder where the file goes", fixture("folder", entries), folder_in_place,
         "cannot be written: a folder stands in its place"),
        ("a path too long", fixture("long", {"d/" * 130 + "x": body, "after.txt": b"after\n"}), None,
         "its path is too long for the destination (more than 259 characters)"),
    ]
    for name, exe, prepare, reason in cases:
        dest = os.path.join(work, "out-" + name.replace(" ", "-"))
        os.makedirs(dest)
        if prepare:
            prepare(dest)
        r = sc.run_extract(args, exe, dest)
        msg = r.stderr.decode(errors="replace").strip()
        checks.check(r.returncode == 1, "%s: exit %d, want 1: %s" % (name, r.returncode, msg))
        lines = [l for l in msg.splitlines() if l.startswith("sfx-extract: error extracting ")]
        checks.check(len(lines) == 1 and lines[0].endswith(": %s; skipped" % reason),
                     "%s: want one error line ending in %r: %s" % (name, reason, msg))
        checks.check(read(os.path.join(dest, "after.txt")) == b"after\n", "%s: the next entry is missing" % name)

    # The size from the ZIP64 field is the entry's, past 4 GiB too: 5 GiB
    # declared for 1050 stored bytes is a damaged entry, listed with its
    # size; one of 2^62 or more is past what a file holds, refused at the scan.
    for label, size in (("zip64", None), ("zip64-5gib", 5 << 30), ("zip64-huge", 1 << 62)):
        exe = os.path.join(work, label + ".exe")
        zip_path = os.path.join(work, label + ".zip")
        zip64_in_central_header_only(zip_path, body, size)
        sc.wrap_zip(args, zip_path, exe)
        out = os.path.join(work, "out-" + label)
        for mode, opts in (("extract", ["-d", out]), ("test", ["-t"]), ("list", ["--list"])):
            r = subprocess.run([args.sfx_extract] + opts + [exe], capture_output=True, stdin=subprocess.DEVNULL,
                               timeout=120)
            msg = r.stderr.decode(errors="replace").strip()
            if size is None:
                ok = r.returncode == 0 and (mode != "list" or b"      1050       1050  Stored" in r.stdout)
            elif size == 5 << 30:
                ok = (r.returncode == 0 and b"5368709120       1050  Stored" in r.stdout if mode == "list" else
                      r.returncode == 1 and "big.bin: damaged" in msg)
            else:
                ok = r.returncode == 4 and "4 EiB or larger" in msg and b"big.bin" not in r.stdout
            checks.check(ok, "%s in the central header (%s): exit %d: %s %r" % (label, mode, r.returncode, msg, r.stdout))
        if size is None:
            checks.check(read(os.path.join(out, "big.bin")) == body, "zip64: big.bin missing or wrong")
        else:
            checks.check(not os.path.exists(out) or os.listdir(out) == [], "ZIP64: something was written: %s" % out)


DESCRIBED_ENTRIES = {"a.txt": b"first entry\n" * 300, "b.bin": random.Random(3).randbytes(40000)}


def streamed_zip(entries):
    """Python's zipfile writing deflated entries into a pipe: local headers
    with flag bit 3 and zeros, each entry's CRC-32 and sizes in a data
    descriptor with its signature behind the data."""
    out = io.BytesIO()
    with zipfile.ZipFile(test_writers.Unseekable(out), "w") as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, test_cli.DATE), data, compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


def bad_crc(d):
    """The first data descriptor's CRC-32 changed."""
    at = d.find(b"PK\x07\x08")
    return d[:at + 4] + bytes([d[at + 4] ^ 1]) + d[at + 5:]


def check_extraction(args, checks, name, exe, out, want_rc, want_msg, want):
    """Extracts exe into out: the exit status, a part of the messages, and
    each file of want (relative path: its bytes, or None for no file)."""
    r = sc.run_extract(args, exe, out)
    msg = r.stderr.decode(errors="replace").strip()
    checks.check(r.returncode == want_rc and want_msg in msg,
                 "%s: exit %d, want %d and %r: %s" % (name, r.returncode, want_rc, want_msg, msg))
    for rel, content in want.items():
        p = os.path.join(out, rel)
        if content is None:
            checks.check(not os.path.exists(p), "%s: %s was left" % (name, rel))
        else:
            checks.check(os.path.isfile(p) and read(p) == content, "%s: %s missing or wrong" % (name, rel))


def descriptor_cases(args, checks, scratch):
    """A split set whose entries keep their CRC-32 and sizes in data
    descriptors: Python's zipfile writing deflated entries into a pipe
    (local headers with flag bit 3 and zeros), wrapped by hand as a
    one-volume set. Its descriptors are checked, with or without their
    signature, and the set agrees with its central directory. The written
    file's size is checked against a local header that records one, and
    an entry the directory does not list fails the set."""
    work = scratch.folder("descriptors")
    entries = DESCRIBED_ENTRIES
    sound = streamed_zip(entries)
    checks.check(sound.count(b"PK\x07\x08") == 2, "the fixture has no data descriptors")

    # (name, the ZIP's bytes, exit status, message part)
    # A writer that knew the CRC-32 put it into the local header beside the
    # descriptor, with an uncompressed size one byte too large: the file
    # written has the right CRC-32 but not the size the header promised.
    sized = bytearray(sound)
    struct.pack_into("<II", sized, 14, zlib.crc32(entries["a.txt"]), 0)
    struct.pack_into("<I", sized, 22, len(entries["a.txt"]) + 1)
    # The volumes hold an entry behind those that the directory lists.
    more = streamed_zip(dict(entries, **{"c.txt": b"not listed\n"}))
    more = more[:more.find(b"PK\x01\x02")] + sound[sound.find(b"PK\x01\x02"):]
    cases = [
        ("descriptors with signatures", sound, 0, "", None),
        ("descriptors without signatures", sound.replace(b"PK\x07\x08", b""), 0, "", None),
        ("a descriptor's CRC-32 changed", bad_crc(sound), 1, "error extracting a.txt: damaged (CRC-32 mismatch)",
         None),
        # The set's check against the directory then fails it too (exit 4).
        ("CRC-32 in the local header beside the descriptor, its size wrong", bytes(sized), 4,
         "a.txt: the extracted data fails its CRC-32 check", {"b.bin": entries["b.bin"]}),
        ("an entry more than the directory lists", more, 4, "the volumes hold more entries than it lists",
         dict(entries, **{"c.txt": b"not listed\n"})),
    ]
    for name, data, want_rc, want_msg, want in cases:
        z = os.path.join(work, "case.zip")
        write(z, data)
        exe = os.path.join(work, name.replace(" ", "-") + ".exe")
        sc.wrap_zip(args, z, exe, flags=(0, 0, 1, 0))
        out = os.path.join(work, "out-" + name.replace(" ", "-"))
        if want is None:
            want = entries if want_rc == 0 else dict(entries, **{"a.txt": None})
        check_extraction(args, checks, name, exe, out, want_rc, want_msg, want)


def unrecorded_size(data, name):
    """The local header of entry `name` records no compressed size, as that
    of an entry running into the next volume."""
    out = bytearray(data)
    at = out.find(b"PK\x03\x04")
    while out[at + 30:at + 30 + struct.unpack_from("<H", out, at + 26)[0]] != name.encode():
        at = out.find(b"PK\x03\x04", at + 1)
    struct.pack_into("<I", out, at + 18, 0)
    return bytes(out)


def end_of_entry(data, name):
    """The offset behind the data of entry `name` (by its local header's size)."""
    at = data.find(b"PK\x03\x04")
    while True:
        n, e = struct.unpack_from("<HH", data, at + 26)
        end = at + 30 + n + e + struct.unpack_from("<I", data, at + 18)[0]
        if data[at + 30:at + 30 + n] == name.encode():
            return end
        at = data.find(b"PK\x03\x04", at + 1)


def volume_edge_cases(args, checks, scratch):
    """Split sets cut by hand (sfxcompare.write_split_set) where the streaming
    mode meets a volume's end: an entry without a recorded size whose Deflate
    data ends the set (the decoder's look-ahead at its last code reaches past
    it); a data descriptor that runs over into the next volume, whole or
    damaged; and damage at a volume's end: a local header whose name runs
    past its volume, one cut after its signature, a last volume cut short.
    The joined bytes are checked with Info-ZIP unzip -t where they make a
    whole ZIP (not without the descriptors' signatures, which moves the
    central directory): the damage of the header cases lies only in the cut,
    which unzip never sees."""
    work = scratch.folder("volume-edges")

    # Short texts of three letters come out as fixed-code blocks, whose end
    # code lies in the last byte with bits of the look-ahead beyond it; the
    # lengths span the bit positions where that happens.
    first = b"".join(b"line %d\n" % i for i in range(2000))
    ending = []
    for k in range(12, 30, 4):
        last = bytes(random.Random(k).choice(b"abc") for _ in range(k + 1))
        z = os.path.join(work, "ending-%d.zip" % k)
        test_cli.plain_zip(z, {"first.txt": first, "last.txt": last})
        data = read(z)
        ending.append(("size unrecorded, its data ends the set (%d bytes)" % len(last),
                       unrecorded_size(data[:end_of_entry(data, "last.txt")], "last.txt"),
                       [data.find(b"PK\x03\x04", 1)], {"first.txt": first, "last.txt": last}, 0, "", None))

    sound = streamed_zip(DESCRIBED_ENTRIES)
    d = sound.find(b"PK\x07\x08")      # a.txt's descriptor
    bare = sound.replace(b"PK\x07\x08", b"")
    wrong_size = bytearray(sound)
    struct.pack_into("<I", wrong_size, d + 12, struct.unpack_from("<I", sound, d + 12)[0] + 1)
    wrong_comp = bytearray(bare)
    struct.pack_into("<I", wrong_comp, d + 4, struct.unpack_from("<I", bare, d + 4)[0] + 1)
    failed_a = dict(DESCRIBED_ENTRIES, **{"a.txt": None})
    b_head = sound.find(b"PK\x03\x04", 1)
    whole = dict(DESCRIBED_ENTRIES)
    z = os.path.join(work, "recorded.zip")
    test_cli.plain_zip(z, DESCRIBED_ENTRIES)
    recorded = read(z)
    rb_data = end_of_entry(recorded, "b.bin")
    rb_size = struct.unpack_from("<I", recorded, recorded.find(b"PK\x03\x04", 1) + 18)[0]
    rb_data -= rb_size
    # (name, ZIP bytes, cuts (or cuts and split entry sizes), entries: data or
    # None for absent, exit status, message part, unzip -t passes)
    cases = ending + [
        ("descriptor wholly on the next volume", sound, [d], whole, 0, "", True),
        ("descriptor cut in its signature", sound, [d + 2], whole, 0, "", True),
        ("descriptor cut behind its CRC-32", sound, [d + 8], whole, 0, "", True),
        ("descriptor cut in its uncompressed size", sound, [d + 14], whole, 0, "", True),
        ("descriptor without signature on the next volume", bare, [d], whole, 0, "", None),
        ("descriptor without signature cut in its compressed size", bare, [d + 6], whole, 0, "", None),
        ("descriptor across volumes, CRC-32 changed", bad_crc(sound), [d + 8], failed_a, 1,
         "error extracting a.txt: damaged (CRC-32 mismatch)", None),
        ("descriptor across volumes, uncompressed size changed", bytes(wrong_size), [d + 10], failed_a, 1,
         "error extracting a.txt: damaged (CRC-32 mismatch)", None),
        ("descriptor without signature across volumes, compressed size changed", bytes(wrong_comp), [d + 6],
         failed_a, 1, "error extracting a.txt: damaged (CRC-32 mismatch)", None),
        ("name runs past its volume", sound, [b_head + 32], dict(whole, **{"b.bin": None}), 4,
         "a local header of the set is damaged after entry 1", True),
        ("header cut behind its signature", sound, [b_head + 4], dict(whole, **{"b.bin": None}), 4,
         "incomplete or mixed", True),
        ("last volume cut short in data without a recorded size", sound[:b_head + 20000], [b_head + 10000],
         dict(whole, **{"b.bin": None}), 1, "error extracting b.bin: damaged (its data does not decode or is cut short)",
         False),
        # b.bin as mksfx lays out an entry that runs over: no size in its
        # local header, the size behind the continuation volume's marker.
        ("last volume cut short in data that runs over", unrecorded_size(recorded, "b.bin")[:rb_data + 20000],
         ([rb_data + 10000], [rb_size]), dict(whole, **{"b.bin": None}), 4, "the archive data is cut short", False),
    ]
    for name, data, cuts, want, want_rc, want_msg, unzip_ok in cases:
        cuts, sizes = cuts if isinstance(cuts, tuple) else (cuts, None)
        folder = os.path.join(work, name.replace(" ", "-").replace(",", ""))
        os.makedirs(folder)
        exe = os.path.join(folder, "set.exe")
        sc.write_split_set(args, data, cuts, exe, sizes)
        check_extraction(args, checks, name, exe, os.path.join(folder, "out"), want_rc, want_msg, want)
        if unzip_ok is not None:
            joined = os.path.join(folder, "joined.zip")
            write(joined, data)
            u = subprocess.run(["unzip", "-tq", joined], capture_output=True)
            checks.check((u.returncode == 0) == unzip_ok, "%s: unzip -t of the joined bytes: exit %d, %s" %
                         (name, u.returncode, u.stdout.decode(errors="replace").strip()))


def test_mode_cases(args, checks, scratch):
    """--test against an extraction's statuses, and nothing written anywhere."""
    w = scratch.folder("test-fixtures")
    good_zip = os.path.join(w, "good.zip")
    test_cli.plain_zip(good_zip, {"a.txt": b"a\n", "sub/": None, "sub/b.txt": b"b\n" * 300})
    good = os.path.join(w, "good.exe")
    sc.wrap_zip(args, good_zip, good)
    crc_zip = os.path.join(w, "crc.zip")
    test_cli.plain_zip(crc_zip, {"bad.txt": b"stored data " * 100, "ok.txt": b"ok\n"}, method=zipfile.ZIP_STORED)
    test_cli.patch(crc_zip, lambda d: test_cli.first_data_offset(d) + 7, b"X")
    crc = os.path.join(w, "crc.exe")
    sc.wrap_zip(args, crc_zip, crc)
    short_zip = os.path.join(w, "short.zip")
    test_cli.plain_zip(short_zip, {"cut.bin": b"c" * 10000}, method=zipfile.ZIP_STORED)
    test_cli.patch(short_zip, test_cli.central_csize_offset, struct.pack("<I", 5000000))
    short = os.path.join(w, "short.exe")
    sc.wrap_zip(args, short_zip, short)
    enc_zip = os.path.join(w, "enc.zip")
    test_cli.encrypted_zip(enc_zip, w, "right")
    enc = os.path.join(w, "enc.exe")
    sc.wrap_zip(args, enc_zip, enc)

    # (name, exe, options, exit, message part)
    cases = [
        ("sound archive", good, [], 0, ""),
        ("damaged stored data", crc, [], 1, "bad.txt"),
        # Data claimed past the end of the file would take in the directory:
        # the archive is refused whole (entries may not overlap it).
        ("data running into the directory", short, [], 3, "no complete ZIP archive"),
        ("encrypted, no password", enc, [], 4, "--password"),
        ("encrypted, wrong password", enc, ["--password", "wrong"], 4, "wrong password"),
        ("encrypted, right password", enc, ["--password", "right"], 0, ""),
        ("with -d", good, ["-d", "x"], 2, "-d does not apply"),
        ("with --list", good, ["--list"], 2, "exclude each other"),
    ]
    for name, exe, opts, want_rc, want_msg in cases:
        cwd = scratch.folder("test-cwd")
        tmp = os.path.join(cwd, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, TMPDIR=tmp)
        r = subprocess.run([args.sfx_extract, "--test"] + opts + [exe], capture_output=True, cwd=cwd, env=env,
                           stdin=subprocess.DEVNULL, timeout=120)
        msg = r.stderr.decode(errors="replace").strip()
        checks.check(r.returncode == want_rc, "--test %s: exit %d, want %d: %s" % (name, r.returncode, want_rc, msg))
        checks.check(want_msg in msg, "--test %s: message lacks %r: %s" % (name, want_msg, msg))
        left = sorted(os.listdir(cwd)) + sorted(os.listdir(tmp))
        checks.check(left == ["tmp"], "--test %s: left behind %s" % (name, left))
        if want_rc == 0:
            out = r.stdout.decode(errors="replace")
            checks.check("testing: " in out and "no errors in " in out, "--test %s: output %r" % (name, out))
    # Everything the extraction reports, the test reports alike.
    for exe in (good, crc, short):
        e = sc.run_extract(args, exe, os.path.join(scratch.folder("test-vs"), "out"))
        t = subprocess.run([args.sfx_extract, "-q", "-t", exe], capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=120)
        checks.check(e.returncode == t.returncode, "%s: extraction exit %d, --test exit %d" %
                     (os.path.basename(exe), e.returncode, t.returncode))


def with_file_size_limit(limit):
    """A process whose files cannot grow past limit bytes: a write beyond it
    fails with EFBIG, as a write into a full folder fails with ENOSPC."""
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return setup


def temp_folder_case(args, checks, scratch):
    work = scratch.folder("temp-full")
    src = os.path.join(work, "in")
    os.makedirs(src)
    rnd = random.Random(7)
    for i in range(4):
        write(os.path.join(src, "part%d.bin" % i), rnd.randbytes(30000))
    exe = os.path.join(work, "des.exe")
    r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--password", "right", src), capture_output=True, text=True)
    checks.check(r.returncode == 0, "mksfx --password: %s" % r.stderr.strip())
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    # The body is 120,000 bytes; every file of the entries is 30,000.
    for opts in (["--password", "right"], ["-t", "--password", "right"]):
        out = os.path.join(work, "out")
        r = subprocess.run([args.sfx_extract, "-q"] + opts + ([] if "-t" in opts else ["-d", out]) + [exe],
                           capture_output=True, env=env, stdin=subprocess.DEVNULL, timeout=120,
                           preexec_fn=with_file_size_limit(60000))
        msg = r.stderr.decode(errors="replace").strip()
        checks.check(r.returncode == 4 and "temporary folder " + tmp in msg and "wrong password" not in msg,
                     "full temporary folder %s: exit %d: %s" % (opts, r.returncode, msg))
        checks.check(os.listdir(tmp) == [], "full temporary folder %s: left %s" % (opts, os.listdir(tmp)))
    # TMPDIR alone says where the run's folder goes: one that names a file
    # stops the run before anything is written.
    not_a_folder = os.path.join(work, "a-file")
    write(not_a_folder, b"")
    out = os.path.join(work, "out-nofolder")
    r = subprocess.run([args.sfx_extract, "-q", "--password", "right", "-d", out, exe], capture_output=True,
                       env=dict(os.environ, TMPDIR=not_a_folder), stdin=subprocess.DEVNULL, timeout=120)
    msg = r.stderr.decode(errors="replace").strip()
    checks.check(r.returncode != 0 and "cannot create a working folder" in msg and not os.path.exists(out),
                 "TMPDIR naming a file: exit %d: %s" % (r.returncode, msg))


# Names that would work the terminal if printed raw: a title change, a line
# erase with a carriage return, a colour through the C1 CSI. The extraction
# turns the C0 controls, which Windows forbids in names, into '_'; the
# listing shows the stored name. A right-to-left override would make
# "invoice<U+202E>fdp.exe" read as "invoiceexe.pdf", and a zero-width space
# hides between letters: these format characters are shown by their codes
# everywhere, while the file keeps its name.
HOSTILE = ["\x1b]0;owned\x07title.txt", "cr\rerased.txt", "\x1b[2Kline.txt", "c1\u009b31mred.txt", "del\x7f.txt",
           "invoice\u202efdp.exe", "\u2066zero\u200bwidth\ufeff.txt"]
SHOWN = {
    "extract": ("_]0;owned_title.txt", "cr_erased.txt", "c1\\u009B31mred.txt", "del\\x7F.txt",
                "invoice<U+202E>fdp.exe", "<U+2066>zero<U+200B>width<U+FEFF>.txt"),
    "list": ("\\x1B]0;owned\\x07title.txt", "cr\\rerased.txt", "c1\\u009B31mred.txt", "del\\x7F.txt",
             "invoice<U+202E>fdp.exe", "<U+2066>zero<U+200B>width<U+FEFF>.txt"),
}
HIDDEN_FORMATS = set(range(0x200B, 0x2010)) | set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A)) | {0xFEFF}


def raw_controls(data):
    """Control bytes other than the line end, and C1 controls in UTF-8."""
    text = data.decode("utf-8", errors="surrogateescape")
    return sorted({"%r" % c for c in text
                   if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F or ord(c) in HIDDEN_FORMATS})


def escaping_case(args, checks, scratch):
    work = scratch.folder("escaping")
    zip_path = os.path.join(work, "names.zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        for n in HOSTILE:
            z.writestr(zipfile.ZipInfo(n, test_cli.DATE), b"data of a hostile name\n")
    # The first entry's stored data damaged: its name goes into an error too.
    test_cli.patch(zip_path, lambda d: test_cli.first_data_offset(d) + 3, b"!")
    exe = os.path.join(work, "names.exe")
    sc.wrap_zip(args, zip_path, exe)
    dest = os.path.join(work, "out")
    os.makedirs(dest)
    # An existing file: the message that it was kept names it.
    write(os.path.join(dest, "del\x7f.txt"), b"old\n")
    for opts, shown_as in (([], "extract"), (["-t"], "extract"), (["--list"], "list")):
        cmd = [args.sfx_extract] + opts + ([] if opts else ["-d", dest]) + [exe]
        r = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        both = r.stdout + r.stderr
        checks.check(not raw_controls(both), "%s: raw control characters %s in %r" % (opts, raw_controls(both), both))
        for shown in SHOWN[shown_as]:
            checks.check(shown.encode() in both, "%s: output lacks %r: %r" % (opts, shown, both))
        if not opts:
            checks.check(b"del\\x7F.txt exists; kept" in r.stderr, "the kept-file message: %r" % r.stderr)
            checks.check(os.path.isfile(os.path.join(dest, "invoice\u202efdp.exe")),
                         "the file keeps its name: %r" % os.listdir(dest))


SLOW_PROMPT_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
/* SLOW_PROMPT names the step that takes 300 ms more, for the test's signal
   to fall into: "flush", every flush of stderr (a question's prompt is
   flushed just before its answer is read), or "wait", the start of each wait
   for input, while the waiting thread holds SIGINT blocked (any other thread
   of the process that does not block it would take it instead). */
static void Pause(const char* step) {
    const char* slow = getenv("SLOW_PROMPT");
    if (!slow || strcmp(slow, step) != 0) return;
    struct timespec t = {0, 300000000};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {}
}
int fflush(FILE* f) {
    static int (*real)(FILE*);
    if (!real) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fflush");
    int r = real(f);
    if (f == stderr) Pause("flush");
    return r;
}
int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
    static int (*real)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    if (!real) real = (int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*))dlsym(RTLD_NEXT, "ppoll");
    Pause("wait");
    return real(fds, n, timeout, mask);
}
"""


def slow_prompt_library(work):
    """A preload library that widens the gap between a prompt and the read of
    its answer; None without a C compiler."""
    src, lib = os.path.join(work, "slowprompt.c"), os.path.join(work, "slowprompt.so")
    write(src, SLOW_PROMPT_C.encode())
    for cc in ("cc", "gcc", "clang"):
        if shutil.which(cc):
            r = subprocess.run([cc, "-shared", "-fPIC", "-O1", "-o", lib, src, "-ldl"], capture_output=True)
            return lib if r.returncode == 0 else None
    return None


def signal_cases(args, checks, scratch):
    """The decrypted body is open (unlinked) while the entry password is asked
    on a terminal; a signal then must leave nothing of the run in TMPDIR."""
    work = scratch.folder("signals")
    src = os.path.join(work, "in")
    os.makedirs(src)
    # The name carries a C1 control (CSI): the password prompt must show it escaped.
    write(os.path.join(src, "se\u009bcret.txt"), b"plaintext that must not stay behind\n" * 200)
    exe = os.path.join(work, "both.exe")
    r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--password", "bodypw", "--entry-password", "entrypw", src),
                       capture_output=True, text=True)
    checks.check(r.returncode == 0, "mksfx for the signal cases: %s" % r.stderr.strip())
    slow = slow_prompt_library(work)
    # (signal, times sent, exit status: ended by the signal, or 4 when the first SIGINT stops the run;
    # the step held back, see SLOW_PROMPT_C: the signal then comes before the answer is read, or
    # as the wait for it begins, with worker threads running)
    cases = [(signal.SIGTERM, 1, -signal.SIGTERM, None), (signal.SIGHUP, 1, -signal.SIGHUP, None),
             (signal.SIGQUIT, 1, -signal.SIGQUIT, None), (signal.SIGINT, 1, 4, None),
             (signal.SIGINT, 2, None, None), (signal.SIGKILL, 1, -signal.SIGKILL, None),
             (signal.SIGINT, 1, 4, "flush"), (signal.SIGINT, 1, 4, "wait")]
    for sig, times, want_rc, held_back in cases:
        if held_back and not slow:
            print("SKIP: SIGINT with the %s held back: no C compiler for the slow-prompt library" % held_back)
            continue
        name = "%s x%d%s" % (signal.Signals(sig).name, times, " at the %s" % held_back if held_back else "")
        tmp = os.path.join(scratch.folder("signal-tmp"), "tmp")
        os.makedirs(tmp)
        saved = dict(os.environ)
        os.environ["TMPDIR"] = tmp
        if held_back:
            os.environ.update(LD_PRELOAD=slow, SLOW_PROMPT=held_back)
            os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        jobs = ["-j", "4"] if held_back == "wait" else []
        try:
            t = test_terminal.Terminal([args.sfx_extract] + jobs + ["-d", os.path.join(tmp, "..", "out"), exe])
        finally:
            os.environ.clear()
            os.environ.update(saved)
        ok = t.expect("Password for the archive")
        t.send("bodypw")
        ok = ok and t.expect("Password for se\\u009Bcret.txt")
        work_dirs = [os.path.join(tmp, n) for n in os.listdir(tmp)]
        held = [n for d in work_dirs for n in os.listdir(d)]
        # The body is open: the run reads the entry's encryption header from it.
        checks.check(ok and len(work_dirs) == 1 and held == [],
                     "%s: a name on disk while the entry password is asked: %s %s %r" %
                     (name, work_dirs, held, t.seen[-200:]))
        for _ in range(times):
            os.kill(t.proc.pid, sig)
        rc = t.finish()
        if want_rc is not None:
            checks.check(rc == want_rc, "%s: exit %s, want %s" % (name, rc, want_rc))
        left = os.listdir(tmp)
        if sig == signal.SIGKILL:
            # No handler runs: the work folder stays, empty.
            left = [n for d in work_dirs if os.path.isdir(d) for n in os.listdir(d)]
        checks.check(left == [], "%s: left in TMPDIR: %s" % (name, left))


def replacement_kill_cases(args, checks, scratch):
    """A large entry over the user's file, stopped while its data is written:
    SIGINT and SIGTERM leave the old file and nothing else; SIGKILL leaves the
    old file and the replacement's NAME.~sfx, which the next run deletes as
    it replaces the file. A full disk (a file-size limit) keeps the old file
    too."""
    work = scratch.folder("replace-kill")
    src = os.path.join(work, "in")
    os.makedirs(src)
    new = b"".join(b"%08d some text of a large file\n" % i for i in range(1500000))
    write(os.path.join(src, "user.dat"), new)
    exe = os.path.join(work, "big.exe")
    # Deflated: the decoder's output is where a stop is seen during an entry.
    r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--level", "1", src), capture_output=True, text=True)
    checks.check(r.returncode == 0, "mksfx: %s" % r.stderr.strip())
    dest = os.path.join(work, "out")
    target, part = os.path.join(dest, "user.dat"), os.path.join(dest, "user.dat.~sfx")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL, None):
        name = signal.Signals(sig).name if sig else "full disk"
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        write(target, b"the user's own file\n")
        cmd = [args.sfx_extract, "-q", "--overwrite", "-d", dest, exe]
        if sig is None:
            p = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL, timeout=120,
                               preexec_fn=with_file_size_limit(10 << 20))
            rc = p.returncode
        else:
            p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 30
            while time.time() < deadline and not (os.path.exists(part) and os.path.getsize(part) > (1 << 20)):
                time.sleep(0.001)
            p.send_signal(sig)
            rc = p.wait(timeout=60)
        checks.check(rc != 0, "%s: exit %d" % (name, rc))
        with open(target, "rb") as f:
            checks.check(f.read() == b"the user's own file\n", "%s: the user's file changed" % name)
        checks.check(os.path.exists(part) == (sig == signal.SIGKILL), "%s: left %s" % (name, os.listdir(dest)))
    # The next run after the kill replaces the file and takes the leftover away.
    r = subprocess.run([args.sfx_extract, "-q", "--overwrite", "-d", dest, exe], capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=120)
    with open(target, "rb") as f:
        checks.check(r.returncode == 0 and f.read() == new, "after the kill: exit %d" % r.returncode)
    checks.check(os.listdir(dest) == ["user.dat"], "after the kill: left %s" % os.listdir(dest))


def worker_kill_cases(args, checks, scratch):
    """Entries decoded on worker threads, the run ended by SIGTERM or stopped
    by SIGINT while they write: every file left is whole, none is cut short,
    and nothing but the run's own files goes (stdin is a regular file here,
    which a handler that took any descriptor for a worker's file would
    delete)."""
    work = scratch.folder("worker-kill")
    src, dest = os.path.join(work, "in"), os.path.join(work, "out")
    os.makedirs(src)
    files = {}
    for i in range(300):
        data = b"".join(b"%06d line %d of file %d\n" % (k, k, i) for k in range(3000 + i * 7))
        files["f%03d.txt" % i] = data
        write(os.path.join(src, "f%03d.txt" % i), data)
    exe = os.path.join(work, "many.exe")
    r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, "--level", "1", src), capture_output=True, text=True)
    checks.check(r.returncode == 0, "mksfx: %s" % r.stderr.strip())
    sentinel = os.path.join(work, "stdin.txt")
    for sig, want_rc in ((signal.SIGTERM, -signal.SIGTERM), (signal.SIGINT, 4)):
        name = signal.Signals(sig).name
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        write(sentinel, b"not the run's\n")
        with open(sentinel, "rb") as stdin:
            p = subprocess.Popen([args.sfx_extract, "-q", "-j", "4", "-d", dest, exe], stdin=stdin,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 30
            while time.time() < deadline and len(os.listdir(dest)) < 10:
                time.sleep(0.001)
            p.send_signal(sig)
            rc = p.wait(timeout=60)
        left = sorted(os.listdir(dest))
        cut = [n for n in left if open(os.path.join(dest, n), "rb").read() != files.get(n)]
        checks.check(rc == want_rc and cut == [] and len(left) < len(files),
                     "%s: exit %d, %d files left, cut short or foreign: %s" % (name, rc, len(left), cut[:5]))
        checks.check(os.path.isfile(sentinel), "%s: the file on stdin was deleted" % name)


def full_disk_cases(args, checks, scratch):
    """A real full disk: a 1 MiB tmpfs (mounted when the test runs as the
    superuser; skipped otherwise) holding the user's file of 280,000 bytes.
    Two entries of 2 MB each do not fit, one over the user's file and one
    new; a small one between them does. The user's file stays as it was, no
    NAME.~sfx and no part of the new file stay, the small file is written,
    and both failures are reported (exit status 1)."""
    work = scratch.folder("full-disk")
    src, dest = os.path.join(work, "in"), os.path.join(work, "disk")
    os.makedirs(src)
    os.makedirs(dest)
    write(os.path.join(src, "new.dat"), b"".join(b"%08d new text of a large file\n" % i for i in range(60000)))
    write(os.path.join(src, "user.dat"), b"".join(b"%08d some text of a large file\n" % i for i in range(60000)))
    write(os.path.join(src, "small.txt"), b"small\n")
    exe = os.path.join(work, "set.exe")
    r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, src), capture_output=True, text=True)
    checks.check(r.returncode == 0, "mksfx: %s" % r.stderr.strip())
    m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", dest], capture_output=True, text=True) \
        if os.geteuid() == 0 else None
    if not m or m.returncode != 0:
        print("full disk: skipped (a tmpfs can be mounted by the superuser only: %s)" %
              (m.stderr.strip() if m else "not the superuser"))
        return
    try:
        user = b"the user's own file\n" * 14000
        write(os.path.join(dest, "user.dat"), user)
        e = subprocess.run([args.sfx_extract, "-q", "--overwrite", "-d", dest, exe], capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        msg = e.stderr.decode(errors="replace")
        checks.check(e.returncode == 1 and "error extracting new.dat: cannot be written" in msg and
                     "error extracting user.dat: cannot be written" in msg and "2 entries could not be extracted" in msg,
                     "full disk: exit %d %s" % (e.returncode, msg.strip()))
        with open(os.path.join(dest, "user.dat"), "rb") as f:
            checks.check(f.read() == user, "full disk: the user's file changed")
        checks.check(sorted(os.listdir(dest)) == ["small.txt", "user.dat"], "full disk: left %s" % os.listdir(dest))
    finally:
        subprocess.run(["umount", dest])


def memory_cases(args, checks, scratch):
    """Under an address-space limit, wherever memory runs out: the program's
    own message and exit status 4 (or a finished run), never an exception
    that reaches the runtime (exit 134), no work folder left, and the user's
    file either as it was or replaced whole. Fixtures: many small deflated
    files and a split set of them, over one of the user's files."""
    work = scratch.folder("memory")
    src = os.path.join(work, "in")
    os.makedirs(src)
    rnd = random.Random(5)
    for i in range(3000):
        write(os.path.join(src, "f%04d.txt" % i), (b"line %d of a small text\n" % rnd.randrange(1000)) * 20)
    plain, split = os.path.join(work, "plain.exe"), os.path.join(work, "split.exe")
    for exe, more in ((plain, []), (split, ["--split", "80K"])):
        r = subprocess.run(sc.mksfx_cmd(args, "-o", exe, *more, src), capture_output=True, text=True)
        checks.check(r.returncode == 0, "mksfx %s: %s" % (more, r.stderr.strip()))
    with open(os.path.join(src, "f2999.txt"), "rb") as f:
        whole = f.read()
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    dest = os.path.join(work, "out")
    stopped = 0
    for exe in (plain, split):
        for kib in range(5120, 9216, 256):
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            old = b"the user's own text\n"
            write(os.path.join(dest, "f2999.txt"), old)

            def limit(kib=kib):
                resource.setrlimit(resource.RLIMIT_AS, (kib << 10, kib << 10))
            r = subprocess.run([args.sfx_extract, "-q", "--overwrite", "-d", dest, exe], capture_output=True,
                               env=env, stdin=subprocess.DEVNULL, timeout=120, preexec_fn=limit)
            what = "%s at %d KiB" % (os.path.basename(exe), kib)
            msg = r.stderr.decode(errors="replace")
            if r.returncode == 127:
                continue             # too little for the loader to start the program at all
            checks.check(r.returncode in (0, 4) and "terminate" not in msg, "%s: exit %d: %s" % (what, r.returncode, msg[-300:]))
            if r.returncode == 4 and "out of memory" in msg:
                stopped += 1
            checks.check(os.listdir(tmp) == [], "%s: left in TMPDIR: %s" % (what, os.listdir(tmp)))
            with open(os.path.join(dest, "f2999.txt"), "rb") as f:
                now = f.read()
            checks.check(now in (old, whole), "%s: the user's file: %r" % (what, now[:40]))
            checks.check(not any(n.endswith(".~sfx") for n in os.listdir(dest)), "%s: a replacement left" % what)
    checks.check(stopped > 0, "no limit ran out of memory: the range misses the program's needs")


def main():
    args = sc.parse_args()
    if not (args.mksfx and os.path.exists(args.mksfx)):
        print("mksfx is not built; nothing to test")
        sys.exit(77)
    checks = sc.Checks("checks")
    scratch = sc.Scratch(args, "checks")
    try:
        split_cases(args, checks, scratch)
        same_name_cases(args, checks, scratch)
        error_line_cases(args, checks, scratch)
        descriptor_cases(args, checks, scratch)
        volume_edge_cases(args, checks, scratch)
        test_mode_cases(args, checks, scratch)
        temp_folder_case(args, checks, scratch)
        escaping_case(args, checks, scratch)
        signal_cases(args, checks, scratch)
        replacement_kill_cases(args, checks, scratch)
        worker_kill_cases(args, checks, scratch)
        full_disk_cases(args, checks, scratch)
        memory_cases(args, checks, scratch)
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
