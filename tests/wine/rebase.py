"""rebase.py IN OUT BASE: writes IN moved to the image base BASE, as a
rebasing tool does: each address its base relocations name is shifted by the
difference of the bases, and the header's ImageBase is changed. Wine maps a
program at the base its header asks for, so this is how a test runs the stub
elsewhere than at 0x400000, where it was linked: an absolute address that the
relocations miss then points at nothing. Fails when the image has no base
relocations."""
import struct
import sys

IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_HIGHLOW = 0, 3

src, dst, base = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
d = bytearray(open(src, "rb").read())
pe = struct.unpack_from("<I", d, 0x3C)[0]
sections = struct.unpack_from("<H", d, pe + 6)[0]
optional_size = struct.unpack_from("<H", d, pe + 20)[0]
opt = pe + 24
old_base = struct.unpack_from("<I", d, opt + 28)[0]
reloc_rva, reloc_size = struct.unpack_from("<II", d, opt + 96 + 5 * 8)
if reloc_size == 0:
    sys.exit(f"{src}: no base relocations, it can only run at {old_base:#x}")

table = [struct.unpack_from("<IIII", d, opt + optional_size + 40 * i + 8) for i in range(sections)]


def offset(rva):
    for vsize, vaddr, rawsize, raw in table:
        if vaddr <= rva < vaddr + min(vsize, rawsize):
            return raw + rva - vaddr
    sys.exit(f"{src}: relocation at RVA {rva:#x} outside the file's sections")


delta = (base - old_base) & 0xFFFFFFFF
pos, end = offset(reloc_rva), offset(reloc_rva) + reloc_size
while pos < end:
    page, block = struct.unpack_from("<II", d, pos)
    if block < 8 or pos + block > end:
        sys.exit(f"{src}: bad relocation block at {pos:#x}")
    for (entry,) in struct.iter_unpack("<H", d[pos + 8:pos + block]):
        kind, at = entry >> 12, offset(page + (entry & 0xFFF))
        if kind == IMAGE_REL_BASED_HIGHLOW:
            value = struct.unpack_from("<I", d, at)[0]
            struct.pack_into("<I", d, at, (value + delta) & 0xFFFFFFFF)
        elif kind != IMAGE_REL_BASED_ABSOLUTE:
            sys.exit(f"{src}: relocation type {kind} not handled")
    pos += block
struct.pack_into("<I", d, opt + 28, base)
open(dst, "wb").write(d)
