"""Independent reader of self-extractors, for the tests of mksfx.

It follows the layout the extractor reads: the stub image, the 8-byte marker,
the configuration block (or, in a continuation volume, the 4-byte split entry
size), the archive body (plain, or DES-encrypted in the encrypted-file format),
and the volume stamp (STAMP_NUMBER, STAMP_MORE). `walk_set` reads a split set the way
the extractor's streaming mode does (header scan, sizes, split entry sizes,
volume search by name pattern and stamp), written here from the format alone,
not from the C++ code.
"""
import fnmatch
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sfxfixture import MARKER, STAMP_MORE, STAMP_NUMBER  # noqa: E402
LOCAL_SIG = b"PK\x03\x04"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def find_marker(data):
    return data.find(MARKER)


def read_config(data):
    """(marker offset, flags tuple, [dir, run, title, text], archive start)."""
    m = find_marker(data)
    assert m > 0, "no marker"
    flags = tuple(data[m + 8:m + 12])
    pos = m + 12
    strings = []
    for _ in range(4):
        end = data.index(b"\0", pos)
        strings.append(data[pos:end])
        pos = end + 1
    return m, flags, strings, pos


def des_decrypt_body(body, password):
    """Plaintext of the encrypted-file format: 50-byte header, DES-ECB blocks,
    the last block's last byte counting its valid bytes."""
    key = password.encode()[:8].ljust(8, b"\0")
    n = (len(body) - 50) // 8
    if n <= 0:
        return b""
    out = subprocess.run(
        ["openssl", "enc", "-d", "-des-ecb", "-nopad", "-K", key.hex(),
         "-provider", "legacy", "-provider", "default"],
        input=body[50:50 + 8 * n], capture_output=True, check=True).stdout
    last = out[-8:]
    return out[:-8] + last[:min(last[7], 8)]


class ZipCrypto:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for c in password.encode():
            self.update(c)

    @staticmethod
    def crc(c, b):
        return zlib.crc32(bytes([b]), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, b):
        k = self.k
        k[0] = self.crc(k[0], b)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self.crc(k[2], k[1] >> 24)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.k[2] | 2) & 0xFFFF
            p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            self.update(p)
            out.append(p)
        return bytes(out)


def aes_block(extra):
    """(strength, real method, AE version) of the 0x9901 block of an extra
    field, or None."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x9901 and size >= 7:
            version, vendor, strength, method = struct.unpack_from("<H2sBH", extra, at + 4)
            return strength, method, version
        at += 4 + size
    return None


def aes_decrypt(strength, password, head, data):
    """The plaintext of an AES entry (WinZip's AE-1/AE-2: PBKDF2-HMAC-SHA1
    with 1,000 iterations over the salt in head, the 2-byte verifier behind
    it, AES in counter mode with a little-endian block counter from 1, the
    first 10 bytes of an HMAC-SHA1 of the ciphertext behind it); asserts the
    verifier and the code."""
    import hashlib
    import hmac
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key_len = 8 + 8 * strength
    salt, verifier = head[:key_len // 2], head[key_len // 2:]
    keys = hashlib.pbkdf2_hmac("sha1", password.encode(), salt, 1000, 2 * key_len + 2)
    assert keys[2 * key_len:] == verifier, "AES password verifier"
    cipher, code = data[:-10], data[-10:]
    assert hmac.new(keys[key_len:2 * key_len], cipher, "sha1").digest()[:10] == code, "AES authentication code"
    blocks = (len(cipher) + 15) // 16
    counters = b"".join(struct.pack("<QQ", n, 0) for n in range(1, blocks + 1))
    stream = Cipher(algorithms.AES(keys[:key_len]), modes.ECB()).encryptor().update(counters)
    return bytes(a ^ b for a, b in zip(cipher, stream))


def volume_name_pattern(first_name):
    L = len(first_name)
    if L <= 4:
        return None
    return first_name[:min(L - 4, 4)] + "*" + first_name[-4:]


def find_volume(folder, first_name, number):
    """The file of the folder that matches the name pattern and carries the
    wanted number in its stamp (case-insensitive listing, like Windows)."""
    pat = volume_name_pattern(first_name).lower()
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or not fnmatch.fnmatchcase(name.lower(), pat):
            continue
        with open(path, "rb") as f:
            f.seek(STAMP_NUMBER)
            b = f.read(2)
        if len(b) == 2 and struct.unpack("<H", b)[0] == number:
            return path
    return None


class Volume:
    """A volume as the extractor reads it: bytes, data start, split size."""

    def __init__(self, path, first, password):
        raw = read_bytes(path)
        self.path = path
        self.file_size = len(raw)
        self.number = struct.unpack_from("<H", raw, STAMP_NUMBER)[0]
        self.more = raw[STAMP_MORE]
        m = find_marker(raw)
        assert m > 0, "%s: no marker" % path
        if first:
            _, self.flags, self.strings, start = read_config(raw)
            self.split_size = None
        else:
            self.split_size = struct.unpack_from("<i", raw, m + 8)[0]
            start = m + 12
        self.plain_start = start
        if password is not None:
            self.bytes = des_decrypt_body(raw[start:], password)
            self.data_start = 0
        else:
            self.bytes = raw
            self.data_start = start


def open_set(first_path, password=None):
    folder, name = os.path.split(first_path)
    vols = [Volume(first_path, True, password)]
    while vols[-1].more:
        nxt = find_volume(folder or ".", name, len(vols) + 1)
        assert nxt, "volume %d not found" % (len(vols) + 1)
        vols.append(Volume(nxt, False, password))
    return vols


def walk_set(vols, entry_password=None):
    """Entries in the order the streaming mode meets them, as dicts with the
    local header fields, the volume and position of the header, and the
    plain (decrypted, inflated) data; checks CRC and size of each."""
    v, pos = 0, vols[0].data_start
    entries = []

    def scan():
        b = vols[v].bytes
        i = b.find(LOCAL_SIG, pos)
        return i if 0 <= i and i + 5 <= len(b) else -1

    while True:
        i = scan() if pos < len(vols[v].bytes) else -1
        if i < 0:
            if not vols[v].more:
                break
            v += 1
            pos = vols[v].data_start
            i = scan()
            if i < 0:
                break
        pos = i
        b = vols[v].bytes
        (flags, method, time, date, crc, comp, size, nlen, xlen) = struct.unpack_from("<HHHHIIIHH", b, pos + 6)
        name = b[pos + 30:pos + 30 + nlen].decode("latin-1")
        e = dict(name=name, flags=flags, attr=flags >> 8, method=method, time=time, date=date,
                 crc=crc, comp=comp, size=size, volume=v, pos=pos)
        entries.append(e)
        assert len(entries) < 100000
        aes = aes_block(b[pos + 30 + nlen:pos + 30 + nlen + xlen]) if method == 99 else None
        pos += 30 + nlen + xlen
        enc = flags & 1
        if flags & 0x1000:
            e["data"] = b""
            continue
        # In front of the data: the 12-byte encryption header, or an AES
        # entry's salt and verifier (its code follows the data, and a split
        # entry size counts both).
        crypt = 4 + 4 * aes[0] + 2 if aes else 12 * enc
        head = b[pos:pos + crypt]
        assert len(head) == crypt, "encryption header straddles volumes"
        size_known = comp != 0 or size == 0
        limit = comp - crypt if size_known else 10 ** 9
        at, got, remainder = pos + crypt, bytearray(), 0
        while len(got) < limit:
            avail = vols[v].bytes[at:at + (limit - len(got))]
            if avail:
                got += avail
                at += len(avail)
                continue
            assert vols[v].more, "%s: data reads past the last volume" % name
            v += 1
            pos = at = vols[v].data_start
            if vols[v].split_size:
                if limit == 10 ** 9 and aes:
                    # Until this size the extractor takes every byte for data.
                    assert len(got) <= vols[v].split_size - 10, "%s: AES code before the split size" % name
                limit = vols[v].split_size
                remainder = limit - len(got)
        pos += remainder if remainder else comp
        if enc and not aes and pos >= 12:
            pos -= 12
        data = bytes(got)
        if aes:
            data = aes_decrypt(aes[0], entry_password, head, data)
            method = aes[1]
        elif enc:
            z = ZipCrypto(entry_password)
            h = z.decrypt(head)
            assert h[11] == crc >> 24, "%s: password check byte" % name
            data = z.decrypt(data)
        if method == 8:
            d = zlib.decompressobj(-15)
            data = d.decompress(data) + d.flush()
        assert len(data) == size, "%s: size %d, expected %d" % (name, len(data), size)
        # AE-2 records a CRC-32 of 0: the code is the check.
        assert (aes and aes[2] == 2 and crc == 0) or zlib.crc32(data) == crc, "%s: CRC" % name
        e["data"] = data
    return entries


def dos_datetime(mtime):
    """MS-DOS date and time of a modification time in local time, odd
    seconds rounded up (as Info-ZIP writes them)."""
    import time as _t
    t = _t.localtime((int(mtime) + 1) & ~1)
    return (((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday,
            (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec >> 1))


def folder_entries(root):
    """{name: (is_folder, bytes)} of a folder, names as the archive stores them."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        rel = "" if rel == "." else rel.replace(os.sep, "/") + "/"
        for d in dirs:
            out[rel + d + "/"] = (True, b"")
        for f in files:
            out[rel + f] = (False, read_bytes(os.path.join(dirpath, f)))
    return out
