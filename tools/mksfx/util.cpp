// Byte helpers, whole-file reads, random bytes, the CRC-32 and the
// encryption of an entry, traditional or AES, over the core's (base/cipher.h,
// base/aes.h).
#include "mksfx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/aes.h"
#include "base/cipher.h"

namespace mksfx {

void Put16(Bytes& b, uint32_t v) {
    uint8_t le[2];
    Set16(le, v);
    b.insert(b.end(), le, le + 2);
}
void Put32(Bytes& b, uint32_t v) {
    uint8_t le[4];
    Set32(le, v);
    b.insert(b.end(), le, le + 4);
}

Bytes ReadWholeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw Error("cannot open " + path + ": " + std::strerror(errno));
    // A file past the limit is refused by its size before any of it is
    // held in memory; the count below stops what stat cannot size (a pipe).
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= kFormatLimit) {
        std::fclose(f);
        throw Error(path + kTooLargeForTheStub);
    }
    Bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
        if (out.size() >= kFormatLimit) {
            std::fclose(f);
            throw Error(path + kTooLargeForTheStub);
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

// The core's CRC-32, taken in pieces its signed 32-bit count holds.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    const size_t piece = 1u << 30;
    for (; n > piece; p += piece, n -= piece) crc = Crc32Update(crc, p, static_cast<int32_t>(piece));
    return ~Crc32Update(crc, p, static_cast<int32_t>(n));
}

// The 12-byte header is 11 random bytes and the high byte of the CRC-32: the
// extractor checks a password against that last byte (no data descriptor is
// written, so the CRC, not the time, is the check value). The password's
// bytes go to the keys as they stand (UTF-8; it holds no NUL, being an argument
// or the first line of a file).
void EncryptEntryAes(Entry& e, const std::string& password) {
    const int32_t strength = 3;                  // AES-256
    const int32_t saltSize = ZipAesSaltSize(strength);
    const bool ae2 = e.size < kAe2Below;
    Bytes out(saltSize + kZipAesVerifierSize);
    RandomBytes(out.data(), saltSize);
    ZipAesState s;
    ZipAesBegin(&s, strength, reinterpret_cast<const uint8_t*>(password.data()), static_cast<int32_t>(password.size()),
                out.data(), out.data() + saltSize);
    const size_t head = out.size();
    out.insert(out.end(), e.data.begin(), e.data.end());
    // Entries stay below 2 GiB (kFormatLimit), which the count holds.
    ZipAesEncrypt(&s, out.data() + head, static_cast<int32_t>(e.data.size()));
    out.resize(out.size() + kZipAesMacSize);
    ZipAesFinish(&s, &out[out.size() - kZipAesMacSize]);
    Bytes block;
    Put16(block, kExtraAes);
    Put16(block, kAesBlockDataSize);
    Put16(block, ae2 ? kAesVendorAe2 : kAesVendorAe1);
    Put16(block, kAesVendorIdValue);
    block.push_back(static_cast<uint8_t>(strength));
    Put16(block, e.method);
    e.localExtra.insert(e.localExtra.end(), block.begin(), block.end());
    e.centralExtra.insert(e.centralExtra.end(), block.begin(), block.end());
    e.aesStrength = static_cast<uint8_t>(strength);
    e.aesMethod = e.method;
    e.method = kMethodAes;
    if (ae2) e.crc = 0;
    e.data.swap(out);
    e.flagsLow |= kFlagEncrypted;
    if (e.versionNeeded < kAesVersionNeeded) e.versionNeeded = kAesVersionNeeded;
}

// Takes back what EncryptEntryAes did to the headers (the data are the
// caller's): the real method, the CRC-32 and the extra fields without the AES
// block, so that the entry can be encrypted afresh.
void UndoEntryAes(Entry& e, uint32_t crc) {
    for (Bytes* extra : {&e.localExtra, &e.centralExtra}) {
        for (size_t at = 0; at + kExtraBlockHead <= extra->size();) {
            size_t end = at + kExtraBlockHead + Get16(&(*extra)[at + 2]);
            if (Get16(&(*extra)[at]) == kExtraAes && end <= extra->size()) {
                extra->erase(extra->begin() + at, extra->begin() + end);
                continue;
            }
            at = end;
        }
    }
    e.method = e.aesMethod;
    e.crc = crc;
    e.aesStrength = 0;
}

void EncryptEntry(Entry& e, const std::string& password) {
    CipherKeys k;
    SetKeys(&k, password.c_str());
    Bytes out(kEncryptionHeaderSize);
    RandomBytes(out.data(), kEncryptionHeaderSize - 1);
    out[kEncryptionHeaderSize - 1] = static_cast<uint8_t>(e.crc >> 24);
    out.insert(out.end(), e.data.begin(), e.data.end());
    EncryptBytes(&k, out.data(), static_cast<int32_t>(out.size()));
    e.data.swap(out);
    e.flagsLow |= kFlagEncrypted;
    e.versionNeeded = 20;
}

}  // namespace mksfx
