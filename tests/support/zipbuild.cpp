/*
 * Turns entry descriptions into the bytes of a ZIP archive or a whole self-extractor. BuildZip
 * compresses, then encrypts each entry, and grows the local records and the central directory side
 * by side before it adds the end records. BuildSfx puts the stub, marker and configuration in
 * front and passes their length as the base of the archive's offsets. Salts, cipher headers and
 * stub bodies follow fixed formulas, so equal input gives equal bytes. The rest are file,
 * hexadecimal and scratch folder helpers for the tests.
 */
#include "support/zipbuild.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "base/aes.h"
#include "zip/records.h"
#include "zip/sfxlayout.h"

// Overwrites in place: the string must already reach past the field.
static void Put16At(std::string& s, size_t at, uint32_t v) { Set16((uint8_t*)&s[at], v); }
static void Put32At(std::string& s, size_t at, uint32_t v) { Set32((uint8_t*)&s[at], v); }

uint32_t Crc32(const std::string& data) {
    return (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
}

std::string RawDeflate(const std::string& data, int level) {
    z_stream z{};
    // Negative window bits make zlib write a bare deflate stream without its header and checksum,
    // as ZIP entries hold it.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so the single deflate call with Z_FINISH can complete.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string ZipAesEncrypt(const std::string& data, const std::string& password, int strength) {
    int saltSize = ZipAesSaltSize(strength);
    std::string out(saltSize + kZipAesVerifierSize, '\0');
    for (int i = 0; i < saltSize; i++) out[i] = (char)(i + 1);
    ZipAesState s;
    // Reads the salt from the front of out and writes the verifier right behind it.
    ZipAesBegin(&s, strength, (const uint8_t*)password.data(), (int32_t)password.size(), (const uint8_t*)out.data(),
                (uint8_t*)&out[saltSize]);
    std::string body = data;
    // Encrypts in place, so the body keeps its length; the authentication code can be taken only
    // after all data has gone through.
    ZipAesEncrypt(&s, (uint8_t*)&body[0], (int32_t)body.size());
    uint8_t code[kZipAesMacSize];
    ZipAesFinish(&s, code);
    return out + body + std::string((const char*)code, kZipAesMacSize);
}

std::string AesExtraBlock(int version, int strength, uint16_t method, const std::string& vendor) {
    uint8_t b[kExtraBlockHead + kAesBlockDataSize];
    Set16(b, kExtraAes);
    // The size field counts the data alone, without the block's own head. Version, strength and
    // method are stored unchecked, so a test can build a block that a reader must refuse.
    Set16(b + 2, kAesBlockDataSize);
    Set16(b + kExtraBlockHead + kAesVendorVersion, (uint32_t)version);
    memcpy(b + kExtraBlockHead + kAesVendorId, vendor.data(), 2);
    b[kExtraBlockHead + kAesStrength] = (uint8_t)strength;
    Set16(b + kExtraBlockHead + kAesRealMethod, method);
    return std::string((const char*)b, sizeof b);
}

std::string ZipCryptoEncrypt(const std::string& data, const std::string& password, uint32_t crc, uint8_t seed) {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    // One bitwise CRC-32 step without the usual inversions, which the cipher's key update calls
    // for.
    auto crcStep = [](uint32_t c, uint8_t b) {
        c ^= b;
        for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        return c;
    };
    auto update = [&](uint8_t p) {
        k0 = crcStep(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crcStep(k2, (uint8_t)(k1 >> 24));
    };
    auto stream = [&]() {
        // Cut to 16 bits, so the product below fits in 32 bits: at most 0xFFFF * 0xFFFE =
        // 0xFFFD0002.
        uint32_t t = (k2 | 2) & 0xFFFF;
        return (uint8_t)((t * (t ^ 1)) >> 8);
    };
    for (unsigned char c : password) update(c);
    std::string plain;
    // Eleven predictable header bytes: with seed 0 they run 0x30, 0x37, 0x3E up to 0x76. Another
    // seed changes the whole ciphertext, as the keys depend on the plain bytes before.
    for (int i = 0; i < 11; i++) plain += (char)(0x30 + i * 7 + seed);
    plain += (char)(crc >> 24);
    plain += data;
    std::string out;
    for (unsigned char p : plain) {
        // The key byte is taken before update, and update gets the plain byte; a decryptor, which
        // knows that byte only after decrypting it, must keep the same order.
        out += (char)(p ^ stream());
        update(p);
    }
    return out;
}

FixtureEntry File(const std::string& name, const std::string& data, uint16_t method, const std::string& password) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.method = method;
    e.password = password;
    return e;
}

FixtureEntry Folder(const std::string& name) {
    FixtureEntry e;
    e.name = name;
    e.folder = true;
    return e;
}

// The fixed part of a record from its writer in zip/records.h.
template <class Writer, class... Fields>
static std::string Record(size_t size, Writer write, Fields... fields) {
    // Zeroed to the fixed size first, since the writer fills it in place; name, extra field and
    // data are appended by the caller.
    std::string r(size, '\0');
    write((uint8_t*)&r[0], fields...);
    return r;
}

// The ZIP64 block of the marked fields of h, in h's values; the marked
// fields of h then hold the mark.
static std::string Zip64Block(EntryHeader* h, uint32_t marks) {
    if (!marks) return "";
    // Copied before the marks below overwrite the fields, or the block would hold the marks.
    Zip64Values v = {h->size, h->compSize, h->localOffset, h->diskStart};
    // 28 bytes hold all four values: three of 8 bytes and the disk number of 4.
    uint8_t block[kExtraBlockHead + 28];
    int32_t n = WriteZip64Block(block, &v, marks);
    if (marks & kMarkSize) h->size = kZip64Mark32;
    if (marks & kMarkCompSize) h->compSize = kZip64Mark32;
    if (marks & kMarkOffset) h->localOffset = kZip64Mark32;
    if (marks & kMarkDisk) h->diskStart = kZip64Mark16;
    return std::string((const char*)block, n);
}

std::string BuildZip(const std::vector<FixtureEntry>& entries, uint32_t base, const std::string& comment,
                     const Zip64Fixture& zip64) {
    std::string body, central;
    for (const FixtureEntry& e : entries) {
        // Any method other than deflate leaves the data as it is but is still recorded, so a test
        // can name a method whose data was never packed that way.
        std::string data = e.method == kMethodDeflate ? RawDeflate(e.data) : e.data;
        EntryHeader h{};
        h.versionMadeBy = h.versionNeeded = 20;
        h.flags = (uint32_t)((e.folder ? (e.attributeByte | kEntryAttrDirectory) : e.attributeByte)
                             << kStreamAttributeShift);
        // Taken over the plain data, before compression and encryption.
        h.crc = Crc32(e.data);
        h.method = e.method;
        std::string extra = e.extra;
        // The strength decides: with it set, the password serves AES and the traditional cipher is
        // skipped. The header then names the AES method, and the real one moves into the extra
        // block.
        if (e.aesStrength) {
            data = ZipAesEncrypt(data, e.password, e.aesStrength);
            extra = AesExtraBlock(e.aesVersion, e.aesStrength, e.method) + extra;
            h.flags |= kFlagEncrypted;
            h.method = kMethodAes;
            if (e.aesVersion == kAesVendorAe2) h.crc = 0;
        } else if (!e.password.empty()) {
            // Needs h.crc already set, as its high byte ends the cipher's header.
            data = ZipCryptoEncrypt(data, e.password, h.crc, e.headerSeed);
            h.flags |= kFlagEncrypted;
        }
        h.time = e.dosTime;
        h.date = e.dosDate;
        // Measured after encryption, so it includes the salt, verifier and code or the 12-byte
        // header.
        h.compSize = (uint32_t)data.size();
        h.size = (uint32_t)e.data.size();
        h.nameLen = (uint32_t)e.name.size();
        h.commentLen = (uint32_t)e.comment.size();
        h.attributes = e.folder ? (e.externalAttributes | kEntryAttrDirectory) : e.externalAttributes;
        // Must be read before this entry joins body. With base 1000, a first record of a 30-byte
        // header, a 5-byte name and 10 data bytes puts the second at 1045.
        h.localOffset = base + (uint32_t)body.size();
        // A copy, so that ZIP64 marks in the local header leave the central values alone, and the
        // reverse.
        EntryHeader local = h;
        std::string localExtra = Zip64Block(&local, zip64.localSizes ? kMarkSize | kMarkCompSize : 0) + extra;
        local.extraLen = (uint32_t)localExtra.size();
        std::string centralExtra = Zip64Block(&h, zip64.centralMarks) + extra;
        h.extraLen = (uint32_t)centralExtra.size();
        body += Record(kLocalHeaderSize, WriteLocalHeader, &local) + e.name + localExtra + data;
        central += Record(kCentralHeaderSize, WriteCentralHeader, &h) + e.name + centralExtra + e.comment;
    }
    uint32_t cdOffset = base + (uint32_t)body.size(), count = (uint32_t)entries.size();
    std::string tail;
    if (zip64.endRecord) {
        // The ZIP64 end record directly follows the central directory; the locator carries this
        // position.
        uint32_t end64 = cdOffset + (uint32_t)central.size();
        tail = Record(kZip64EndSize, WriteZip64End, 45u, (uint64_t)count, (uint64_t)central.size(), (uint64_t)cdOffset) +
               Record(kZip64LocatorSize, WriteZip64Locator, (uint64_t)end64);
    }
    // The end record's marks are chosen apart from endRecord, so a test can also build marks with
    // no ZIP64 record behind them.
    return body + central + tail +
           Record(kEndRecordSize, WriteEndRecord, zip64.markCount ? (uint32_t)kZip64Mark16 : count,
                  (uint32_t)central.size(), zip64.markOffset ? (uint32_t)kZip64Mark32 : cdOffset,
                  (uint32_t)comment.size()) +
           comment;
}

std::string MarkerBytes() { return std::string((const char*)kSfxMarkerBytes, kMarkerSize); }

std::string FakeStub(size_t bodySize) {
    // The section table starts at 128 + 24 + 224 = 376; three entries of 40 bytes end at 496, just
    // before the lone marker byte at 500.
    const uint32_t kPe = 0x80, kOptional = kPe + 24, kOptionalSize = 224, kHeaderArea = 0x400;
    const uint32_t sections = bodySize ? 3 : 0;
    std::string s(kHeaderArea, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    Put32At(s, 0x3C, kPe);
    memcpy(&s[kPe], "PE\0\0", 4);
    Put16At(s, kPe + 4, 0x14C);                // i386
    Put16At(s, kPe + 6, sections);
    Put16At(s, kPe + 20, kOptionalSize);
    Put16At(s, kPe + 22, 0x102);               // executable, 32-bit
    Put16At(s, kOptional, 0x10B);              // PE32
    Put32At(s, kOptional + 60, kHeaderArea);   // SizeOfHeaders
    // Rounds down, so a body of 1000 becomes three sections of 333, 999 bytes in all. The inner
    // choice avoids dividing by zero without a body.
    const uint32_t per = (uint32_t)(bodySize / (sections ? sections : 1));
    for (uint32_t i = 0; i < sections; i++) {
        uint32_t e = kOptional + kOptionalSize + 40 * i;
        s[e] = '.';
        s[e + 1] = 's';
        s[e + 2] = (char)('0' + i);
        Put32At(s, e + 8, per);                      // virtual size
        Put32At(s, e + 12, 0x1000 * (i + 1));        // virtual address
        Put32At(s, e + 16, per);                     // size of raw data
        // For a body of 3000 the sections start at 1024, 2024 and 3024, without gaps.
        Put32At(s, e + 20, kHeaderArea + per * i);   // pointer to raw data
    }
    // A lone first marker byte costs the marker search one more probe.
    s[500] = (char)0x99;
    if (bodySize == 0) return s;
    std::string body;
    uint32_t x = 7;
    while (body.size() < (size_t)per * sections) {
        // A fixed linear congruential sequence; the first byte is 0x6C. Bits 16 to 23 are used
        // because the low bits of such a generator repeat quickly.
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        body += (char)((x >> 16) & 0xFF);
    }
    body.replace(10, 4, "PK\5\6", 4);
    body.replace(40, 4, "PK\3\4", 4);
    body[100] = (char)0x99;
    // The patches reach byte 206, so a nonzero bodySize must be at least 207; a shorter body would
    // grow or make replace throw.
    body.replace(200, 7, MarkerBytes().substr(0, 7));
    return s + body;
}

std::string Stamped(std::string stub, uint16_t volumeNumber, uint8_t more) {
    Set16((uint8_t*)&stub[kStampNumberOffset], volumeNumber);
    stub[kStampMoreOffset] = (char)more;
    return stub;
}

std::string FixtureStub(uint16_t volumeNumber, uint8_t more) {
    return Stamped(FakeStub(), volumeNumber, more) + MarkerBytes();
}

std::string ConfigBlock(const FixtureConfig& cfg) {
    std::string s((const char*)cfg.flags, 4);
    // The order is part of the format, as the strings are told apart by their ending zeros alone.
    // With all four empty the block is 8 bytes; archiveComment goes into the ZIP end record
    // instead.
    for (const std::string* t : {&cfg.dir, &cfg.runAfter, &cfg.title, &cfg.text}) {
        s += *t;
        s += '\0';
    }
    return s;
}

std::string BuildSfx(const FixtureConfig& cfg, const std::vector<FixtureEntry>& entries, const Zip64Fixture& zip64) {
    std::string head = FixtureStub(0, 0) + ConfigBlock(cfg);
    // With an empty configuration the head is 1024 + 8 + 8 bytes, so the first local header lies
    // at 1040.
    return head + BuildZip(entries, (uint32_t)head.size(), cfg.archiveComment, zip64);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string ReadFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    // Differs from an empty file's result, so a comparison in a test shows that the file could not
    // be opened.
    if (!f) return std::string("\x01<missing>");
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
    std::vector<uint8_t> out;
    // Stops before an unpaired last digit: "0a1" gives the one byte 0x0A.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// In TMPDIR when it is set, as the scripts' scratch folders are.
ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sfxtest-XXXXXX";
    // mkdtemp fills in the X's within tmpl itself, hence the writable string.
    path = mkdtemp(&tmpl[0]);
}

ScratchDir::~ScratchDir() {
    // The error code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    // A test may have taken rights from the folder, which would stop its contents from being
    // removed.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
}
