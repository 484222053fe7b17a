#!/usr/bin/env python3
"""Archives beyond 4 GiB, read by sfx-extract and compared with Info-ZIP unzip.

The fixtures are written by code into sparse files, so that 4 GiB of zeros
take no room on the disk: stored zeros are a hole, and the compressed ones
are short streams.
  - zip64-entry: a Deflate entry of 4 GiB + 256 KiB, its sizes in ZIP64
    blocks (the local header marks both sizes, the central header only the
    uncompressed one, as it alone is past 32 bits), then a small entry;
    no ZIP64 end record (nothing else needs one).
  - zip64-directory: a stored entry of the same size, a hole, then a small
    entry whose local header lies past 4 GiB and the central directory
    behind it, found through the ZIP64 end record and its locator.
  - zip64-deflate64: ZIP64 and Deflate64 together, as a writer of large
    folders writes them: flag bit 3 with a 24-byte ZIP64 data descriptor
    behind the data, the ZIP64 block in both headers; the Deflate64 stream
    is written by hand (length code 285 with its 16 extra bits, which plain
    Deflate does not have).
The 4 GiB entries are decoded and checked (--test, unzip -t), not kept:
--test writes each file and deletes it, so the run needs 6 GiB free in
TMPDIR or /dev/shm (else it is skipped), and runs of several checkouts on
one machine take turns. The small entries behind them are extracted and
compared byte for byte; the large entry's file is kept (--skip-existing),
so that run reads past 4 GiB without writing 4 GiB.
"""
import fcntl
import os
import struct
import subprocess
import sys
import time
import zlib

import sfxcompare as sc

ZEROS = 65538 * 65538 + 1        # past 4 GiB: one literal and 65,538 longest Deflate64 matches
TAIL = b"the last bytes of a large entry\n"
SMALL = "после.txt"              # a name beyond ASCII and code page 1252, with flag bit 11
SMALL_DATA = "Строка за 4 ГиБ\n".encode() * 20


def zeros_crc():
    chunk = bytes(1 << 20)
    crc, left = 0, ZEROS
    while left:
        n = min(left, len(chunk))
        crc = zlib.crc32(chunk[:n] if n < len(chunk) else chunk, crc)
        left -= n
    return crc


def deflate_zeros():
    """A raw Deflate stream of ZEROS zero bytes and TAIL: each full flush
    empties the compressor's state, so every 16 MiB of zeros gives the same
    bytes, and the stream is those bytes repeated."""
    block = 16 << 20
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = c.compress(bytes(block)) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(bytes(block)) + c.flush(zlib.Z_FULL_FLUSH)
    assert again == chunk
    count = ZEROS // block
    return chunk * count + c.compress(bytes(ZEROS - count * block) + TAIL) + c.flush()


class Bits:
    """Deflate's bit order: values from their low bit, Huffman codes from their high bit."""

    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def value(self, v, width):
        self.acc |= v << self.n
        self.n += width
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, c, width):
        self.value(int(format(c, "0%db" % width)[::-1], 2), width)

    def done(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def deflate64_zeros():
    """One fixed-code Deflate64 block: literal 0, then 65,538 matches of
    65,538 bytes at distance 1 (length code 285, 16 extra bits 65,535), then
    TAIL as literals and the end of the block."""
    b = Bits()
    b.value(1, 1)                # the last block
    b.value(1, 2)                # fixed codes
    b.code(0x30, 8)              # literal 0
    for _ in range((ZEROS - 1) // 65538):
        b.code(0xC0 + (285 - 280), 8)
        b.value(65535, 16)
        b.code(0, 5)             # distance code 0: distance 1
    for byte in TAIL:
        b.code(0x30 + byte, 8)   # literals 0..143
    b.code(0, 7)                 # end of block (256)
    return b.done()


def zip64_block(*values):
    return struct.pack("<HH", 0x0001, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)


def write_archive(path, prefix, entries, zip64_end):
    """prefix, then the entries, each (name, method, flags, crc, size, data,
    hole, descriptor): data written behind a hole of `hole` zero bytes (the
    entry's compressed size is hole + len(data)); a 24-byte ZIP64 descriptor
    behind it when asked. ZIP64 blocks where a value passes 32 bits; the
    offsets are the file's (the archive follows the stub)."""
    M = 0xFFFFFFFF
    with open(path, "wb") as f:
        f.write(prefix)
        central = b""
        for name, method, flags, crc, size, data, hole, descriptor in entries:
            raw = name.encode()
            comp = hole + len(data)
            offset = f.tell()
            wide = size >= M or comp >= M
            extra = zip64_block(size, comp) if wide else b""
            local_crc, local_sizes = (0, (M, M) if wide else (0, 0)) if descriptor else (crc, (M, M) if wide else (comp, size))
            version = 45 if wide or offset >= M else 20
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, 0x5000, 0x5A21, local_crc,
                                local_sizes[0], local_sizes[1], len(raw), len(extra)) + raw + extra)
            if hole:
                f.seek(hole, os.SEEK_CUR)
            f.write(data)
            if descriptor:
                f.write(struct.pack("<IIQQ", 0x08074B50, crc, comp, size))
            # The central header marks only the values past 32 bits.
            values = [v for v in (size, comp, offset) if v >= M]
            cextra = zip64_block(*values) if values else b""
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, version, flags, method, 0x5000, 0x5A21,
                                   crc, comp if comp < M else M, size if size < M else M, len(raw), len(cextra), 0,
                                   0, 0, 0o100644 << 16, offset if offset < M else M) + raw + cextra
        cd = f.tell()
        f.write(central)
        if zip64_end:
            end64 = f.tell()
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x033F, 45, 0, 0, len(entries), len(entries),
                                len(central), cd))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                            cd if cd < M else M, 0))


def run(cmd, timeout=600):
    t = time.time()
    r = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL, timeout=timeout)
    return r, time.time() - t


def available_memory():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def roomy_folder():
    """A temporary folder with room for one 4 GiB output: --test writes each
    entry's file (and deletes it) to check what reached the disk. TMPDIR,
    else /dev/shm (memory, freed at once) when the memory is there too; None
    when neither has 6 GiB."""
    for folder in (os.environ.get("TMPDIR", "/tmp"), "/dev/shm"):
        try:
            st = os.statvfs(folder)
        except OSError:
            continue
        if st.f_bavail * st.f_frsize >= 6 << 30 and (folder != "/dev/shm" or available_memory() >= 6 << 30):
            return folder
    return None


def main():
    args = sc.parse_args()
    # One run at a time on the machine (parallel test runs of several
    # checkouts): each needs 4 GiB of room for a while.
    lock = open("/dev/shm/sfx-large-test.lock" if os.path.isdir("/dev/shm") else "/tmp/sfx-large-test.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    folder = roomy_folder()
    if not folder:
        print("no temporary folder with 6 GiB free; nothing tested")
        sys.exit(77)
    os.environ["TMPDIR"] = folder
    checks = sc.Checks("large")
    scratch = sc.Scratch(args, "large")
    try:
        crc = zlib.crc32(TAIL, zeros_crc())
        size = ZEROS + len(TAIL)
        small = (SMALL, 0, 0x800, zlib.crc32(SMALL_DATA), len(SMALL_DATA), SMALL_DATA, 0, False)
        fixtures = {
            "zip64-entry": ([("zeros.bin", 8, 0, crc, size, deflate_zeros(), 0, False), small], False),
            "zip64-directory": ([("zeros.bin", 0, 0, crc, size, TAIL, ZEROS, False), small], True),
            "zip64-deflate64": ([("zeros.bin", 9, 0x8, crc, size, deflate64_zeros(), 0, True), small], False),
        }
        prefix = sc.stub_bytes(args) + sc.config_block((0, 0, 0, 0))
        for label, (entries, zip64_end) in fixtures.items():
            work = scratch.folder(label)
            exe = os.path.join(work, label + ".exe")
            write_archive(exe, prefix, entries, zip64_end)
            print("%s: %d bytes" % (label, os.path.getsize(exe)), flush=True)

            r, took = run([args.sfx_extract, "--list", exe])
            line = b"%10d %10d" % (size, entries[0][6] + len(entries[0][5]))
            checks.check(r.returncode == 0 and line in r.stdout and SMALL.encode() in r.stdout,
                         "%s: listing: exit %d: %r" % (label, r.returncode, r.stdout[-600:]))
            u = subprocess.run(["unzip", "-l", exe], capture_output=True, stdin=subprocess.DEVNULL)
            checks.check(b"%d" % size in u.stdout, "%s: unzip lists another size: %r" % (label, u.stdout))

            r, took = run([args.sfx_extract, "-q", "--test", exe])
            print("%s: sfx-extract --test %.1f s" % (label, took), flush=True)
            checks.check(r.returncode == 0, "%s: --test: exit %d: %s" % (label, r.returncode, r.stderr.decode(errors="replace")))
            # unzip's own check of the hand-made Deflate64 stream (20 s for
            # 4 GiB here; make bench runs it on all three).
            if label == "zip64-deflate64" or os.environ.get("SFX_LARGE_UNZIP_ALL"):
                u, took = run(["unzip", "-tqq", exe])
                print("%s: unzip -t %.1f s" % (label, took), flush=True)
                checks.check(u.returncode == 0, "%s: unzip -t: exit %d: %r" % (label, u.returncode, u.stdout + u.stderr))

            # The large entry's file stands and is kept: only the entry behind
            # it is written, from past 4 GiB in zip64-directory.
            ours, theirs = os.path.join(work, "ours"), os.path.join(work, "theirs")
            for d in (ours, theirs):
                os.makedirs(d)
                with open(os.path.join(d, "zeros.bin"), "wb") as f:
                    f.write(b"kept")
            r, took = run([args.sfx_extract, "-q", "--skip-existing", "-d", ours, exe])
            checks.check(r.returncode == 0, "%s: extraction: exit %d: %s" % (label, r.returncode, r.stderr.decode(errors="replace")))
            u = subprocess.run(["unzip", "-qq", exe, SMALL, "-d", theirs], capture_output=True, stdin=subprocess.DEVNULL)
            checks.check(u.returncode == 0, "%s: unzip: exit %d: %r" % (label, u.returncode, u.stderr))
            for d, who in ((ours, "sfx-extract"), (theirs, "unzip")):
                path = os.path.join(d, SMALL)
                got = open(path, "rb").read() if os.path.exists(path) else None
                checks.check(got == SMALL_DATA, "%s: %s wrote %s as %r" % (label, who, SMALL, got and got[:40]))
            checks.check(open(os.path.join(ours, "zeros.bin"), "rb").read() == b"kept", "%s: zeros.bin replaced" % label)

            # One changed byte of the tail fails the entry, past 4 GiB too.
            if label == "zip64-directory":
                with open(exe, "r+b") as f:
                    f.seek(len(prefix) + 30 + len("zeros.bin") + 20 + ZEROS + 3)
                    f.write(b"X")
                r, took = run([args.sfx_extract, "-q", "--test", exe])
                checks.check(r.returncode == 1 and "zeros.bin" in r.stderr.decode(errors="replace"),
                             "%s: a changed byte at 4 GiB passes: exit %d: %s" % (label, r.returncode, r.stderr))
            os.unlink(exe)
    finally:
        scratch.close()
    checks.finish()


if __name__ == "__main__":
    main()
