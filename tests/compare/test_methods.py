"""bzip2 (method 12), XZ (95) and Zstandard (93), which sfx-extract decodes
through the system's libraries: archives of real writers compared with the
input (7-Zip, Info-ZIP zip -Z bzip2, Python's zipfile, with traditional
encryption where the writer has it), split sets whose entries leave their
sizes to data descriptors, plain and encrypted, damaged entries, and
streams whose headers ask for more memory than their entry may take.

No common writer puts XZ by itself or Zstandard into a ZIP here: method_zip
writes them, the data compressed by Python's lzma module and by the zstd
command; its layout (local headers, optional descriptors, central directory,
end record) is the application note's.
"""
import bz2
import lzma
import os
import random
import resource
import struct
import subprocess
import sys
import zipfile
import zlib

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcompare as sc
from test_checks import read, write
from test_writers import Unseekable

PASSWORD = "s3cret pass 12"
LZMA, BZIP2, ZSTD, XZ = 14, 12, 93, 95


def input_files():
    rnd = random.Random(93)
    words = [b"alpha", b"beta", b"gamma", b"\n", b"0123456789"]
    text = b" ".join(rnd.choice(words) for _ in range(300000))     # about 1.7 MB: several bzip2 blocks
    return {
        "text.txt": text,
        "noise.bin": rnd.randbytes(70000),
        "empty.txt": b"",
        "one.txt": b"1",
        "папка/файл.txt": "данные\n".encode() * 300,
    }


def write_tree(root, files):
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def zstd_compress(data, *opts):
    return subprocess.run(["zstd", "-q", "-c"] + list(opts), input=data, capture_output=True, check=True).stdout


def lzma_asking(data, dict_size=1 << 20):
    """ZIP method 14's stream of data (the 4-byte header, the 5 property
    bytes, raw LZMA1 with its end marker) whose properties name a dictionary
    of dict_size bytes. Compressed with a 1 MiB dictionary, the stream stays
    valid with any larger one: only the memory its header asks for changes."""
    raw = lzma.compress(data, format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA1, "preset": 1, "dict_size": 1 << 20}])
    return bytes([9, 20, 5, 0, (2 * 5 + 0) * 9 + 3]) + struct.pack("<I", dict_size) + raw


COMPRESSORS = {
    LZMA: lzma_asking,
    BZIP2: bz2.compress,
    XZ: lambda d: lzma.compress(d, format=lzma.FORMAT_XZ),
    ZSTD: zstd_compress,
}


def zipcrypto(data, password, check):
    """data behind the 12-byte header of the traditional encryption (APPNOTE
    6.1), whose last byte is check, all encrypted with password."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def crc_byte(crc, b):
        return (crc >> 8) ^ (zlib.crc32(bytes([(crc ^ b) & 0xFF]), 0xFFFFFFFF) ^ 0xFFFFFFFF)

    def update(b):
        keys[0] = crc_byte(keys[0], b)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_byte(keys[2], keys[1] >> 24)

    for b in password.encode():
        update(b)
    out = bytearray()
    for p in random.Random(6).randbytes(11) + bytes([check]) + data:
        t = (keys[2] | 2) & 0xFFFF
        out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(p)
    return bytes(out)


def method_zip(files, method, streamed=False, compress=None, password=None):
    """A ZIP of files (name -> bytes) in method, UTF-8 names. streamed: flag
    bit 3, zeros in the local headers and a signed descriptor behind each
    entry's data, as a writer into a pipe lays it out, and no flag bit 11
    (for a split set, whose flags' high byte holds the attributes).
    password: the traditional encryption, whose check byte is the high byte
    of the CRC-32, or with flag bit 3 of the time."""
    compress = compress or COMPRESSORS[method]
    out, central = bytearray(), bytearray()
    dos_time, dos_date = 0x6000, 0x52CF
    for name, data in files.items():
        comp, crc, raw = compress(data), zlib.crc32(data), name.encode()
        flags = (0x0008 if streamed else 0x0800) | (0x0001 if password else 0)
        if password:
            comp = zipcrypto(comp, password, (dos_time >> 8) if streamed else crc >> 24)
        offset = len(out)
        local = (0, 0, 0) if streamed else (crc, len(comp), len(data))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, dos_time, dos_date, *local, len(raw), 0)
        out += raw + comp
        if streamed:
            out += struct.pack("<IIII", 0x08074B50, crc, len(comp), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, 63, flags, method, dos_time, dos_date,
                               crc, len(comp), len(data), len(raw), 0, 0, 0, 0, 0o100644 << 16, offset) + raw
    out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(files), len(files), len(central),
                                 len(out), 0)
    return bytes(out)


def python_zip(src, out, streamed):
    def add_all(z):
        for dirpath, _, filenames in sorted(os.walk(src)):
            for n in sorted(filenames):
                p = os.path.join(dirpath, n)
                z.write(p, os.path.relpath(p, src), compress_type=zipfile.ZIP_BZIP2)

    if streamed:
        with open(out, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w") as z:
            add_all(z)
    else:
        with zipfile.ZipFile(out, "w") as z:
            add_all(z)


def seven_zip(src, out, *opts):
    subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0"] + list(opts) + [out, "."], cwd=src, check=True)


def info_zip(src, out, *opts):
    subprocess.run(["zip", "-q", "-r", "-Z", "bzip2"] + list(opts) + [out, "."], cwd=src, check=True)


def methods_of(zip_data):
    at, found = zip_data.find(b"PK\x01\x02"), set()
    while at >= 0:
        found.add(struct.unpack_from("<H", zip_data, at + 10)[0])
        at = zip_data.find(b"PK\x01\x02", at + 4)
    return found


def check_tree(checks, name, out, files):
    for rel, data in files.items():
        p = os.path.join(out, rel)
        checks.check(os.path.isfile(p) and read(p) == data, "%s: %s missing or different from the input" % (name, rel))
    made = sorted(os.path.relpath(os.path.join(d, n), out) for d, _, ns in os.walk(out) for n in ns)
    checks.check(made == sorted(files), "%s: extracted %s" % (name, made))


def writer_cases(args, checks, scratch, files):
    src = scratch.folder("input")
    write_tree(src, files)
    own = lambda method, **kw: (lambda s, o: write(o, method_zip(files, method, **kw)))
    # (name, builder, the method it must have used, password)
    cases = [
        ("7z bzip2", lambda s, o: seven_zip(s, o, "-mm=BZip2"), BZIP2, None),
        ("7z bzip2 zipcrypto", lambda s, o: seven_zip(s, o, "-mm=BZip2", "-mem=ZipCrypto", "-p" + PASSWORD), BZIP2,
         PASSWORD),
        ("7z xz", lambda s, o: seven_zip(s, o, "-mm=XZ"), XZ, None),
        ("7z xz zipcrypto", lambda s, o: seven_zip(s, o, "-mm=XZ", "-mem=ZipCrypto", "-p" + PASSWORD), XZ, PASSWORD),
        ("zip bzip2", lambda s, o: info_zip(s, o), BZIP2, None),
        ("zip bzip2 encrypted", lambda s, o: info_zip(s, o, "-e", "-P", PASSWORD), BZIP2, PASSWORD),
        ("python bzip2", lambda s, o: python_zip(s, o, False), BZIP2, None),
        ("python bzip2 streamed", lambda s, o: python_zip(s, o, True), BZIP2, None),
        ("xz", own(XZ), XZ, None),
        ("zstd", own(ZSTD), ZSTD, None),
        ("zstd encrypted", own(ZSTD, password=PASSWORD), ZSTD, PASSWORD),
        # A window of 2^28 bytes is past the library's default limit.
        ("zstd long window", own(ZSTD, compress=lambda d: zstd_compress(d, "-19", "--long=28")), ZSTD, None),
    ]
    for name, build, method, password in cases:
        work = scratch.folder(name.replace(" ", "-"))
        zip_path = os.path.join(work, "in.zip")
        build(src, zip_path)
        checks.check(method in methods_of(read(zip_path)), "%s: the writer used methods %s" %
                     (name, methods_of(read(zip_path))))
        exe = os.path.join(work, "setup.exe")
        sc.wrap_zip(args, zip_path, exe)
        out = os.path.join(work, "out")
        r = sc.run_extract(args, exe, out, *(["--password", password] if password else []))
        checks.check(r.returncode == 0, "%s: exit %d: %s" % (name, r.returncode, r.stderr.decode(errors="replace")))
        check_tree(checks, name, out, files)


def split_set_cases(args, checks, scratch, files):
    """Streaming mode: each entry's stream must end by itself, exactly at its
    descriptor, and may run over into the next volume (whose split entry
    size gives its length, as mksfx lays out such an entry); with the
    traditional encryption too. LZMA (the core's decoder) ends at its end
    marker, the size then the descriptor's. The set's local
    headers carry attributes in the flags' high byte, so its names are
    ASCII."""
    files = {rel: data for rel, data in files.items() if rel.isascii()}
    for method, password in ((BZIP2, None), (XZ, None), (ZSTD, None), (LZMA, None), (BZIP2, PASSWORD),
                             (XZ, PASSWORD), (ZSTD, PASSWORD), (LZMA, PASSWORD)):
        data = method_zip(files, method, streamed=True, password=password)
        text = data.find(b"text.txt") + len(b"text.txt")
        described = data.find(b"PK\x07\x08", text)
        # The split entry size counts the data behind the encryption header.
        text_size = struct.unpack_from("<I", data, described + 8)[0] - (12 if password else 0)
        for cut_name, cuts, sizes in (("one volume", [], None),
                                      ("cut in the stream", [text + text_size // 2], [text_size]),
                                      ("cut before the descriptor", [described], None)):
            name = "split set, method %d%s, %s" % (method, ", encrypted" if password else "", cut_name)
            work = scratch.folder(name.replace(" ", "-").replace(",", ""))
            exe = os.path.join(work, "set.exe")
            sc.write_split_set(args, data, cuts, exe, sizes)
            out = os.path.join(work, "out")
            r = sc.run_extract(args, exe, out, *(["--password", password] if password else []))
            checks.check(r.returncode == 0, "%s: exit %d: %s" % (name, r.returncode, r.stderr.decode(errors="replace")))
            check_tree(checks, name, out, files)


def damage_cases(args, checks, scratch):
    """A damaged stream is a damaged entry: nothing is left under its name,
    and the next entry is extracted."""
    body = b"".join(b"record %06d of the table\n" % i for i in range(20000))
    files = {"a.txt": body, "b.txt": b"after\n"}

    def field(data, offset, delta):
        """Adds delta to the 32-bit field at offset of a.txt's local and central header."""
        for base in (0, data.find(b"PK\x01\x02") + 2):
            v = struct.unpack_from("<I", data, base + offset)[0]
            struct.pack_into("<I", data, base + offset, v + delta)

    def flip(data):
        start = 30 + len("a.txt")
        data[start + struct.unpack_from("<I", data, 18)[0] // 2] ^= 0x10

    # (fault, change of the ZIP's bytes); the offsets are the local header's.
    faults = [
        ("a byte changed in the middle", flip),
        ("stream cut short by its compressed size", lambda d: field(d, 18, -7)),
        ("one byte more declared", lambda d: field(d, 22, 1)),
        ("one byte less declared", lambda d: field(d, 22, -1)),
    ]
    for method in (BZIP2, XZ, ZSTD):
        for fault, change in faults:
            name = "method %d, %s" % (method, fault)
            work = scratch.folder(name.replace(" ", "-").replace(",", ""))
            data = bytearray(method_zip(files, method))
            change(data)
            zip_path, exe, out = os.path.join(work, "in.zip"), os.path.join(work, "in.exe"), os.path.join(work, "out")
            write(zip_path, bytes(data))
            sc.wrap_zip(args, zip_path, exe)
            r = sc.run_extract(args, exe, out)
            msg = r.stderr.decode(errors="replace")
            checks.check(r.returncode == 1 and "error extracting a.txt: damaged" in msg,
                         "%s: exit %d: %s" % (name, r.returncode, msg))
            checks.check(not os.path.exists(os.path.join(out, "a.txt")), "%s: a.txt was left" % name)
            checks.check(os.path.isfile(os.path.join(out, "b.txt")) and read(os.path.join(out, "b.txt")) == b"after\n",
                         "%s: b.txt missing" % name)


def xz_asking(data, dict_byte):
    """An .xz stream of data whose block header's LZMA2 dictionary byte is
    dict_byte (the format's 0..40: 40 is 4 GiB - 1), its CRC-32 made anew.
    Compressed with a 1 MiB dictionary, the stream stays valid with any
    larger one: only the memory its header asks for changes."""
    out = bytearray(lzma.compress(data, format=lzma.FORMAT_XZ, filters=[{"id": lzma.FILTER_LZMA2, "preset": 1}]))
    start = 12                               # behind the stream header
    size = (out[start] + 1) * 4
    flags, pos = out[start + 1], start + 2
    assert flags & 3 == 0, "one filter"

    def varint(pos):
        while out[pos] & 0x80:
            pos += 1
        return pos + 1
    for bit in (0x40, 0x80):                 # compressed, uncompressed size
        if flags & bit:
            pos = varint(pos)
    assert out[pos] == 0x21 and out[pos + 1] == 1, "LZMA2 with its one property byte"
    out[pos + 2] = dict_byte
    struct.pack_into("<I", out, start + size - 4, zlib.crc32(out[start:start + size - 4]))
    return bytes(out)


def zstd_asking(data, window_log):
    """A Zstandard frame of data whose window descriptor asks for 2^window_log
    bytes. Written from a pipe, the frame has no single-segment flag, so its
    window stands in the descriptor byte behind the frame header's first
    byte; the blocks are valid under any larger window."""
    out = bytearray(zstd_compress(data, "-3"))
    assert not out[4] & 0x20, "a window descriptor"
    out[5] = (window_log - 10) << 3
    return bytes(out)


def memory_cases(args, checks, scratch):
    """A stream's header names the memory its decoder allocates: an entry
    may have a window up to its declared size, at least 128 MiB, at most
    2 GiB; without a declared size (a split set's descriptor), 128 MiB. Over
    it the entry fails with its own message, nothing left under its name,
    the next entry extracted. The core's LZMA decoder (method 14, the
    stub's too) takes any dictionary for a declared size (its buffer is
    never larger than the output), and 128 MiB without one. Run under an address-space limit, where an
    unbounded request fails (or, without the bound, is granted lazily and
    unseen). A Zstandard window larger than the entry's output needs only the
    output."""
    body = b"".join(b"line %05d of a small file\n" % i for i in range(4000))
    refused = "needs more memory than sfx-extract allows (its stream asks for %d MiB, the limit for it is %d MiB)"
    # (name, method, compressor of big.txt, streamed (a split set), password, the refusal's MiB or None)
    cases = [
        ("xz, 64 MiB dictionary", XZ, lambda d: xz_asking(d, 28), False, None, None),
        ("xz, 192 MiB dictionary", XZ, lambda d: xz_asking(d, 31), False, None, (192, 128)),
        ("xz, 4 GiB dictionary", XZ, lambda d: xz_asking(d, 40), False, None, (4096, 128)),
        ("xz, 4 GiB dictionary, encrypted", XZ, lambda d: xz_asking(d, 40), False, PASSWORD, (4096, 128)),
        ("xz split set, 64 MiB dictionary", XZ, lambda d: xz_asking(d, 28), True, None, None),
        ("xz split set, 192 MiB dictionary", XZ, lambda d: xz_asking(d, 31), True, None, (192, 128)),
        ("zstd, 2 GiB window", ZSTD, lambda d: zstd_asking(d, 31), False, None, None),
        ("zstd, 2 GiB window, encrypted", ZSTD, lambda d: zstd_asking(d, 31), False, PASSWORD, None),
        ("zstd, 4 GiB window", ZSTD, lambda d: zstd_asking(d, 32), False, None, (4096, 2048)),
        ("zstd, 4 GiB window, encrypted", ZSTD, lambda d: zstd_asking(d, 32), False, PASSWORD, (4096, 2048)),
        ("zstd split set, 128 MiB window", ZSTD, lambda d: zstd_asking(d, 27), True, None, None),
        ("zstd split set, 1 GiB window", ZSTD, lambda d: zstd_asking(d, 30), True, None, (1024, 128)),
        ("lzma, 1.5 GiB dictionary", LZMA, lambda d: lzma_asking(d, 1536 << 20), False, None, None),
        ("lzma split set, 128 MiB dictionary", LZMA, lambda d: lzma_asking(d, 128 << 20), True, None, None),
        ("lzma split set, 129 MiB dictionary", LZMA, lambda d: lzma_asking(d, 129 << 20), True, None, (129, 128)),
        ("lzma split set, 1.5 GiB dictionary", LZMA, lambda d: lzma_asking(d, 1536 << 20), True, None, (1536, 128)),
        ("lzma split set, 4 GiB dictionary, encrypted", LZMA, lambda d: lzma_asking(d, 0xFFFFFFFF), True, PASSWORD,
         (4096, 128)),
    ]

    # A sanitizer build reserves terabytes of shadow address space: no limit there.
    sanitized = b"__asan_init" in read(args.sfx_extract)

    def limit():
        if not sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (768 << 20, 768 << 20))
    for name, method, compress, streamed, password, over in cases:
        files = {"big.txt": body, "b.txt": b"after\n"}
        data = method_zip(files, method, streamed=streamed, password=password,
                          compress=lambda d: compress(d) if d == body else COMPRESSORS[method](d))
        work = scratch.folder(name.replace(" ", "-").replace(",", ""))
        exe, out = os.path.join(work, "in.exe"), os.path.join(work, "out")
        if streamed:
            sc.write_split_set(args, data, [], exe)
        else:
            write(os.path.join(work, "in.zip"), data)
            sc.wrap_zip(args, os.path.join(work, "in.zip"), exe)
        cmd = [args.sfx_extract, "-q"] + (["--password", password] if password else []) + ["-d", out, exe]
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120, preexec_fn=limit)
        msg = r.stderr.decode(errors="replace")
        big = os.path.join(out, "big.txt")
        if over:
            checks.check(r.returncode == 1 and ("error extracting big.txt: " + refused % over) in msg,
                         "%s: exit %d: %s" % (name, r.returncode, msg))
            checks.check(not os.path.exists(big), "%s: big.txt was left" % name)
        else:
            checks.check(r.returncode == 0 and os.path.isfile(big) and read(big) == body,
                         "%s: exit %d: %s" % (name, r.returncode, msg))
        checks.check(os.path.isfile(os.path.join(out, "b.txt")), "%s: b.txt missing" % name)


def main():
    args = sc.parse_args()
    checks = sc.Checks("methods")
    scratch = sc.Scratch(args, "methods")
    try:
        files = input_files()
        writer_cases(args, checks, scratch, files)
        split_set_cases(args, checks, scratch, files)
        damage_cases(args, checks, scratch)
        memory_cases(args, checks, scratch)
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
