"""rebase.py IN OUT BASE: writes IN moved to the image base BASE, as a
rebasing tool does: each address its base relocations name is shifted by the
difference of the bases, and the header's ImageBase is changed. Wine maps a
program at the base its header asks for, so this is how a test runs the stub
elsewhere than at 0x400000, where it was linked: an absolute address that the
relocations miss then points at nothing. Fails when the image has no base
relocations."""
import struct
import sys

from pe import DIR_BASERELOC, Image

IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_HIGHLOW = 0, 3

src, dst, base = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
image = Image(open(src, "rb").read())
d = image.data
reloc_rva, reloc_size = image.directory(DIR_BASERELOC)
if reloc_size == 0:
    sys.exit(f"{src}: no base relocations, it can only run at {image.image_base:#x}")

delta = (base - image.image_base) & 0xFFFFFFFF
pos = image.offset(reloc_rva)
end = pos + reloc_size
while pos < end:
    page, block = struct.unpack_from("<II", d, pos)
    if block < 8 or pos + block > end:
        sys.exit(f"{src}: bad relocation block at {pos:#x}")
    for (entry,) in struct.iter_unpack("<H", d[pos + 8:pos + block]):
        kind, at = entry >> 12, image.offset(page + (entry & 0xFFF))
        if kind == IMAGE_REL_BASED_HIGHLOW:
            value = struct.unpack_from("<I", d, at)[0]
            struct.pack_into("<I", d, at, (value + delta) & 0xFFFFFFFF)
        elif kind != IMAGE_REL_BASED_ABSOLUTE:
            sys.exit(f"{src}: relocation type {kind} not handled")
    pos += block
image.image_base = base
open(dst, "wb").write(d)
