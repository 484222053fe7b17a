"""Fixtures and an independent reader for the tests of mksfx --icon and
--version-info, written from the formats (the PE/COFF format description, the .ico
format, VS_VERSIONINFO), not from the C++ code.

  pefixtures.py ico OUT.ico            writes the test icon (see make_ico)
  pefixtures.py reloc STUB OUT.exe     writes STUB with a relocation section
                                       behind its resources: its own, if it has
                                       one, else one of add_reloc_section
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sfxfixture import STAMP_NUMBER  # noqa: E402

# The test icon: a 16x16 red and a 32x32 green bitmap image (32 bits, with
# their AND masks) and a 64x64 blue PNG image, in that order, laid out as
# icon writers do (directory, then the images in directory order).
ICON_IMAGES = [(16, "bmp", (255, 0, 0)), (32, "bmp", (0, 255, 0)), (64, "png", (0, 0, 255))]


def bmp_image(size, rgb):
    r, g, b = rgb
    mask_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4 + mask_row * size, 0, 0, 0, 0)
    return header + bytes((b, g, r, 255)) * (size * size) + bytes(mask_row * size)


def png_image(size, rgb):
    raw = b"".join(b"\0" + bytes(rgb + (255,)) * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def icon_images():
    return [(size, bmp_image(size, rgb) if kind == "bmp" else png_image(size, rgb)) for size, kind, rgb in ICON_IMAGES]


def make_ico(images=None):
    images = icon_images() if images is None else images
    head = struct.pack("<HHH", 0, 1, len(images))
    body = b""
    at = 6 + 16 * len(images)
    for size, data in images:
        head += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), at + len(body))
        body += data
    return head + body


class Pe:
    """The PE32 headers of a file: section table and data directory."""

    def __init__(self, data):
        self.data = data
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[self.pe:self.pe + 4] == b"PE\0\0"
        count, = struct.unpack_from("<H", data, self.pe + 6)
        opt_len, = struct.unpack_from("<H", data, self.pe + 20)
        self.opt = self.pe + 24
        self.table = self.opt + opt_len
        (self.initialized_data,) = struct.unpack_from("<I", data, self.opt + 8)
        self.section_align, self.file_align = struct.unpack_from("<II", data, self.opt + 32)
        self.size_of_image, self.size_of_headers, self.checksum = struct.unpack_from("<III", data, self.opt + 56)
        dirs, = struct.unpack_from("<I", data, self.opt + 92)
        self.dirs = [struct.unpack_from("<II", data, self.opt + 96 + 8 * i) for i in range(dirs)]
        self.sections = []
        for i in range(count):
            at = self.table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode()
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            flags, = struct.unpack_from("<I", data, at + 36)
            self.sections.append(dict(name=name, vsize=vsize, va=va, raw_size=raw_size, raw=raw, flags=flags))

    def section_data(self, name):
        s = next(s for s in self.sections if s["name"] == name)
        return self.data[s["raw"]:s["raw"] + min(s["vsize"], s["raw_size"])]

    def image_end(self):
        """Where the last section's raw data ends: the stub image's end."""
        return max(s["raw"] + s["raw_size"] for s in self.sections if s["raw_size"])


def pe_checksum(data, pe):
    """The image help library's checksum: 16-bit words with end-around carry,
    the checksum field as zero, an odd last byte as a word of its own, plus
    the file's length."""
    field = pe + 24 + 64
    words = data[:field] + b"\0\0\0\0" + data[field + 4:] + b"\0" * (len(data) % 2)
    total = 0
    for (w,) in struct.iter_unpack("<H", words):
        total += w
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def parse_version(raw):
    """VS_VERSIONINFO -> (fixed file info tuple, {(table, key): value}, translations)."""
    def block(at):
        length, value_len, kind = struct.unpack_from("<HHH", raw, at)
        end = at + length
        k = at + 6
        key_end = raw.index(b"\0\0", k)
        while (key_end - k) % 2:
            key_end = raw.index(b"\0\0", key_end + 1)
        key = raw[k:key_end].decode("utf-16-le")
        v = (key_end + 2 + 3) // 4 * 4
        value_bytes = value_len * 2 if kind == 1 else value_len
        value = raw[v:v + value_bytes]
        children = []
        c = (v + value_bytes + 3) // 4 * 4
        while c < end:
            child = block(c)
            children.append(child)
            c = (child[4] + 3) // 4 * 4
        return key, kind, value, children, end

    key, _, fixed_raw, children, end = block(0)
    assert key == "VS_VERSION_INFO" and end == len(raw), (key, end, len(raw))
    fixed = struct.unpack("<13I", fixed_raw)
    strings, translations = {}, []
    for name, _, _, kids, _ in children:
        if name == "StringFileInfo":
            for table, _, _, entries, _ in kids:
                for k, kind, v, _, _ in entries:
                    assert kind == 1
                    strings[(table, k)] = v.decode("utf-16-le").rstrip("\0")
        elif name == "VarFileInfo":
            for _, _, v, _, _ in kids:
                translations += list(struct.unpack("<%dH" % (len(v) // 2), v))
    return fixed, strings, translations


def drop_reloc_section(stub):
    """The stub without a relocation section at its end (slot 5 cleared), as
    a linker that drops relocations writes it; other stubs as they are."""
    pe = Pe(stub)
    last = pe.sections[-1]
    if not pe.dirs[5][0] or pe.dirs[5][0] != last["va"]:
        return stub
    data = bytearray(stub[:last["raw"]] if last["raw_size"] else stub)
    at = pe.table + 40 * (len(pe.sections) - 1)
    data[at:at + 40] = bytes(40)
    struct.pack_into("<H", data, pe.pe + 6, len(pe.sections) - 1)
    if last["flags"] & 0x40:
        struct.pack_into("<I", data, pe.opt + 8, pe.initialized_data - last["raw_size"])
    struct.pack_into("<I", data, pe.opt + 56, last["va"])
    struct.pack_into("<II", data, pe.opt + 96 + 8 * 5, 0, 0)
    return bytes(data)


def add_reloc_section(stub, blocks=((0x1000, []),), name=b".reloc", slot=True):
    """The stub with a relocation section of its own behind its last one
    (in place of one it has), as a linker that keeps relocations writes it:
    its data directory slot 5 points at it (unless slot is False).
    blocks: (page RVA, [16-bit entries]); entry 0 is padding (type 0), which
    a loader skips."""
    stub = drop_reloc_section(stub)
    data = bytearray(stub)
    pe = Pe(stub)
    last = pe.sections[-1]
    body = b""
    for page, entries in blocks:
        entries = list(entries) or [0, 0]
        body += struct.pack("<II", page, 8 + 2 * len(entries)) + struct.pack("<%dH" % len(entries), *entries)
    va = last["va"] + (max(last["vsize"], last["raw_size"]) + pe.section_align - 1) // pe.section_align * pe.section_align
    raw = len(data)
    raw_size = (len(body) + pe.file_align - 1) // pe.file_align * pe.file_align
    at = pe.table + 40 * len(pe.sections)
    assert at + 40 <= STAMP_NUMBER   # the section table stays clear of the volume stamp
    data[at:at + 40] = struct.pack("<8sIIIIIIHHI", name, len(body), va, raw_size, raw, 0, 0, 0, 0, 0x42000040)
    struct.pack_into("<H", data, pe.pe + 6, len(pe.sections) + 1)
    struct.pack_into("<I", data, pe.opt + 8, pe.initialized_data + raw_size)
    struct.pack_into("<I", data, pe.opt + 56, va + (len(body) + pe.section_align - 1) // pe.section_align * pe.section_align)
    if slot:
        struct.pack_into("<II", data, pe.opt + 96 + 8 * 5, va, len(body))
    data += body + bytes(raw_size - len(body))
    return bytes(data)


if __name__ == "__main__":
    if sys.argv[1] == "ico":
        with open(sys.argv[2], "wb") as f:
            f.write(make_ico())
    elif sys.argv[1] == "reloc":
        with open(sys.argv[2], "rb") as f:
            stub = f.read()
        with open(sys.argv[3], "wb") as f:
            f.write(stub if drop_reloc_section(stub) != stub else add_reloc_section(stub))
    else:
        sys.exit("usage: pefixtures.py ico OUT.ico | reloc STUB OUT.exe")
