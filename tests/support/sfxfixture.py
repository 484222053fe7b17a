"""The pieces of a self-extractor that the script tests, the fuzz seeds and
the tools' tests build around an archive: a fake stub, the marker and the
configuration block. tests/support/zipbuild.cpp builds the same bytes for the
C++ tests.

Layout of a first volume: the stub image (its volume stamp, STAMP_*), the
8-byte marker, the configuration block (4 flag bytes: confirm overwrite,
unattended, multi-volume, encrypted body; then the destination folder, the
file to run, the title and the welcome text, each ended by a NUL), then the
archive.
"""
import struct

MARKER = bytes([0x99, 0x1A, 0xB2, 0x7C, 0xEE, 0xF6, 0xD9, 0x42])
# The volume stamp in every volume's header area, which the stub image
# leaves zero: the volume number (16 bits), the more-volumes byte, and the
# set's identity (32 bits; 0 in sets from older builders).
STAMP_NUMBER = 992
STAMP_MORE = 994
STAMP_IDENTITY = 996
STAMP_END = 1000


def fake_stub(body_size=3000, seed=7):
    """A stand-in for the stub, as far as the extractor and mksfx look at one:
    MZ and PE headers with a section table that ends well before the stamp,
    zeros to the end of the 1 KiB header area (SizeOfHeaders) but for a lone
    first marker byte, then body_size bytes of program body (in three
    sections; none without a body) that hold what a real program's constants
    may: ZIP signatures, 0x99 and the marker's first 7 bytes. Never the whole
    marker."""
    sections = 3 if body_size else 0
    hdr = bytearray(0x400)
    hdr[0:2] = b"MZ"
    struct.pack_into("<I", hdr, 0x3C, 0x80)
    hdr[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", hdr, 0x84, 0x14C, sections, 0, 0, 0, 224, 0x102)
    opt = 0x98
    struct.pack_into("<H", hdr, opt, 0x10B)
    struct.pack_into("<I", hdr, opt + 60, 0x400)           # SizeOfHeaders
    table = opt + 224
    per = body_size // max(sections, 1)
    for i in range(sections):
        e = table + 40 * i
        hdr[e:e + 8] = (".s%d" % i).encode().ljust(8, b"\0")
        struct.pack_into("<IIII", hdr, e + 8, per, 0x1000 * (i + 1), per, 0x400 + per * i)
    hdr[500] = 0x99            # costs the marker search one more probe
    if not body_size:
        return bytes(hdr)
    body = bytearray()
    x = seed
    while len(body) < per * sections:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        body.append((x >> 16) & 0xFF)
    body[10:14] = b"PK\x05\x06"
    body[40:44] = b"PK\x03\x04"
    body[100] = 0x99
    body[200:207] = MARKER[:7]
    return bytes(hdr) + bytes(body)


def config_block(flags=(0, 0, 0, 0), strings=("", "", "", "")):
    """Marker and configuration block; strings are text (Latin-1) or bytes."""
    enc = [s if isinstance(s, bytes) else s.encode("latin-1") for s in strings]
    return MARKER + bytes(flags) + b"".join(s + b"\0" for s in enc)
