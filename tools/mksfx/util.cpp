// Byte helpers, whole-file reads, random bytes, and the traditional PKWARE
// encryption of an entry (ZIP application note, section "Traditional PKWARE
// Encryption").
#include "mksfx.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <libdeflate.h>

namespace mksfx {

const uint8_t kMarker[kMarkerLen] = {0x99, 0x1A, 0xB2, 0x7C, 0xEE, 0xF6, 0xD9, 0x42};

void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Set16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Set32(uint8_t* p, uint32_t v) {
    Set16(p, v & 0xFFFF);
    Set16(p + 2, v >> 16);
}

Bytes ReadWholeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw Error("cannot open " + path + ": " + std::strerror(errno));
    Bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
        if (out.size() >= kFormatLimit) {
            std::fclose(f);
            throw Error(path + " is 2 GiB or larger; the archive format holds sizes below 2 GiB");
        }
    }
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) throw Error("cannot read " + path);
    return out;
}

void RandomBytes(uint8_t* out, size_t n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("cannot open /dev/urandom for the encryption headers");
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            close(fd);
            throw Error("cannot read /dev/urandom");
        }
        got += static_cast<size_t>(r);
    }
    close(fd);
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    return libdeflate_crc32(0, p, n);
}

namespace {

struct Keys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;

    static uint32_t CrcByte(uint32_t crc, uint8_t b) {
        // One step of the CRC-32 register, as the cipher defines its key update.
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        return crc;
    }
    void Update(uint8_t plain) {
        k0 = CrcByte(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t Stream() const {
        uint32_t t = (k2 | 2) & 0xFFFF;  // unsigned: the product exceeds int
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    uint8_t Encrypt(uint8_t plain) {
        uint8_t c = plain ^ Stream();
        Update(plain);
        return c;
    }
};

}  // namespace

// The 12-byte header is 11 random bytes and the high byte of the CRC-32: the
// extractor checks a password against that last byte (no data descriptor is
// written, so the CRC, not the time, is the check value).
void EncryptEntry(Entry& e, const std::string& password) {
    Keys k;
    for (unsigned char c : password) k.Update(c);
    uint8_t head[kEncryptionHeaderSize];
    RandomBytes(head, kEncryptionHeaderSize - 1);
    head[kEncryptionHeaderSize - 1] = static_cast<uint8_t>(e.crc >> 24);
    Bytes out;
    out.reserve(kEncryptionHeaderSize + e.data.size());
    for (uint8_t b : head) out.push_back(k.Encrypt(b));
    for (uint8_t b : e.data) out.push_back(k.Encrypt(b));
    e.data.swap(out);
    e.flagsLow |= 1;
    e.versionNeeded = 20;
}

}  // namespace mksfx
