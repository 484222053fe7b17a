"""The parts of a 32-bit PE image the test scripts read: the header fields,
the section table, the data directory, and file offsets of RVAs."""
import struct

PE_OFFSET_FIELD = 0x3C
DIR_RESOURCE, DIR_BASERELOC = 2, 5   # data directory entries


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        self.pe = struct.unpack_from("<I", self.data, PE_OFFSET_FIELD)[0]
        if self.data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections = struct.unpack_from("<H", self.data, self.pe + 6)[0]
        self.opt = self.pe + 24
        table = self.opt + struct.unpack_from("<H", self.data, self.pe + 20)[0]
        # (virtual size, RVA, raw size, file offset) of each section
        self.sections = [struct.unpack_from("<IIII", self.data, table + 40 * i + 8) for i in range(sections)]

    @property
    def image_base(self):
        return struct.unpack_from("<I", self.data, self.opt + 28)[0]

    @image_base.setter
    def image_base(self, base):
        struct.pack_into("<I", self.data, self.opt + 28, base)

    def directory(self, index):
        """(RVA, size) of a data directory entry."""
        return struct.unpack_from("<II", self.data, self.opt + 96 + 8 * index)

    def offset(self, rva):
        for vsize, vaddr, rawsize, raw in self.sections:
            if vaddr <= rva < vaddr + min(vsize, rawsize):
                return raw + rva - vaddr
        raise ValueError("RVA %#x lies outside the file's sections" % rva)
