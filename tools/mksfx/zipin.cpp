// Reading an existing ZIP archive: every length and offset is checked against
// the file before it is used, and features the self-extractor cannot read
// (several disks, methods other than stored, Deflate and LZMA, also under
// AES encryption, strong encryption, sizes and offsets of 2 GiB or more) are
// refused. ZIP64 records are read, and their offsets moved with the others.
#include "mksfx.h"

#include <cstring>

namespace mksfx {

namespace {

bool SigAt(const Bytes& f, uint64_t pos, uint32_t sig) {
    return pos + 4 <= f.size() && Get32(&f[pos]) == sig;
}

// Entry names in messages come from the file: control characters are shown
// as '?' so that a damaged name cannot drive the terminal.
[[noreturn]] void Bad(const std::string& path, const std::string& why) {
    std::string text = path + ": " + why;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    throw Error(text);
}

// The end record as the extractor finds it (zip/records.h), with its comment
// within the file.
uint64_t FindEnd(const Bytes& f, const std::string& path) {
    if (f.size() < kEndRecordSize) Bad(path, "too short for a ZIP archive");
    int32_t p = FindEndRecordIn(f.data(), static_cast<int32_t>(f.size()));
    if (p < 0) Bad(path, "no end of central directory record; not a ZIP archive");
    if (p + kEndRecordSize + Get16(&f[p + kEndCommentLen]) > f.size())
        Bad(path, "no end of central directory record whose comment fits the file; not a ZIP archive, or one cut short");
    return static_cast<uint64_t>(p);
}

// The bytes at hand for the core's header readers at `at`, up to `limit`.
int32_t Avail(uint64_t at, uint64_t limit) {
    uint64_t n = limit > at ? limit - at : 0;
    return static_cast<int32_t>(n < 0x7FFFFFFF ? n : 0x7FFFFFFF);
}

// The blocks of extra[0..len) but the ZIP64 block; a damaged rest is kept.
Bytes WithoutZip64Block(const uint8_t* extra, uint32_t len) {
    Bytes out;
    int32_t pos = 0, data = 0, size = 0, n = static_cast<int32_t>(len);
    uint32_t id = 0;
    for (int32_t at = 0; NextExtraBlock(extra, n, &pos, &id, &data, &size); at = pos)
        if (id != kExtraZip64) out.insert(out.end(), extra + at, extra + pos);
    if (pos < n) out.insert(out.end(), extra + pos, extra + n);
    return out;
}

// The central header at c with the values of its ZIP64 block; false when a
// marked field has no value there.
bool CentralAt(const Bytes& f, uint64_t c, uint64_t limit, EntryHeader* h) {
    if (c >= limit || !ReadCentralHeader(&f[c], Avail(c, limit), h)) return false;
    if (c + h->recordSize > limit) return false;
    return ReadZip64Fields(&f[c] + kCentralHeaderSize + h->nameLen, static_cast<int32_t>(h->extraLen), h) != 0;
}

void CheckEntry(const ZipInput& z, const std::string& path, uint64_t c, uint64_t* next, uint64_t* local) {
    const Bytes& f = z.file;
    EntryHeader h;
    if (c >= z.cdEnd || !ReadCentralHeader(&f[c], Avail(c, z.cdEnd), &h))
        Bad(path, "damaged central directory (a header is missing or runs past its end)");
    *next = c + h.recordSize;
    if (*next > z.cdEnd) Bad(path, "damaged central directory (a header runs past its end)");
    std::string name(reinterpret_cast<const char*>(&f[c] + kCentralHeaderSize), h.nameLen);
    if (Zip64Marks(&h) && !kStubReadsZip64)
        Bad(path, "the entry " + name + " uses ZIP64, which the self-extractor cannot read yet");
    if (!CentralAt(f, c, z.cdEnd, &h)) Bad(path, "the entry " + name + " marks a ZIP64 value that its extra field does not hold");
    if (h.diskStart != 0) Bad(path, "the entry " + name + " lies on another disk; multi-disk archives are not supported");
    // An AES entry's real method stands in its AES block.
    uint32_t method = h.method;
    AesField aes;
    const uint8_t* extra = &f[c] + kCentralHeaderSize + h.nameLen;
    if (method == kMethodAes && ReadAesField(extra, static_cast<int32_t>(h.extraLen), &aes) && (h.flags & kFlagEncrypted))
        method = aes.method;
    if (method != kMethodStored && method != kMethodDeflate && method != kMethodDeflate64 && method != kMethodLzma) {
        const char* words = CompressionMethodName(method);
        Bad(path, "the entry " + name + " uses compression method " + std::to_string(method) +
                      (words ? std::string(" (") + words + ")" : std::string()) +
                      "; the self-extractor reads only stored, Deflate, Deflate64 and LZMA entries");
    }
    if (h.flags & kFlagStrongEncryption) Bad(path, "the entry " + name + " uses strong encryption, which the self-extractor cannot read");
    if (h.nameLen == 0) Bad(path, "an entry has an empty name");
    if (NameUnits(name) > kNameMax)
        Bad(path, "the entry name " + name.substr(0, 40) + "... is longer than " + std::to_string(kNameMax) + " characters");
    // A ZIP64 value of 2 GiB or more reads as kZip64Beyond, past the limit.
    if (h.compSize >= kFormatLimit || h.size >= kFormatLimit) Bad(path, "the entry " + name + " is 2 GiB or larger");
    if (h.localOffset >= kFormatLimit) Bad(path, "the entry " + name + " lies 2 GiB or more into the archive");
    int64_t l = static_cast<int64_t>(h.localOffset) + z.shift;
    EntryHeader lh;
    if (l < 0 || static_cast<uint64_t>(l) >= z.cdPos || !ReadLocalHeader(&f[l], Avail(l, z.cdPos), &lh))
        Bad(path, "the entry " + name + " points to no local header");
    uint64_t dataEnd = l + lh.recordSize + static_cast<uint64_t>(h.compSize);
    if (dataEnd > z.cdPos) Bad(path, "the data of the entry " + name + " runs into the central directory");
    if ((lh.flags ^ h.flags) & kFlagEncrypted) Bad(path, "the local and central headers of " + name + " disagree about encryption");
    *local = static_cast<uint64_t>(l);
}

// The ZIP64 end record in front of the locator in front of the end record:
// its count, directory size and offset for the end record's fields that
// hold the mark. Writers put it right in front of the locator, without
// extensible data; the archive's offsets may be shifted (bytes in front of
// it), so its own offset is found there rather than taken from the locator.
void ReadZip64End(ZipInput& z, const std::string& path, uint64_t* count, uint64_t* cdSize, uint64_t* cdOffset) {
    const Bytes& f = z.file;
    uint64_t loc = z.endPos - kZip64LocatorSize;
    if (loc < kZip64EndSize || !SigAt(f, loc - kZip64EndSize, kZip64EndSig) ||
        Get64(&f[loc - kZip64EndSize] + kEnd64RecordSize) != kZip64EndSize - 12)
        Bad(path, "damaged ZIP64 records (no ZIP64 end record right in front of its locator)");
    const uint8_t* r = &f[loc - kZip64EndSize];
    if (Get32(&f[loc] + kLoc64EndDisk) != 0 || Get32(&f[loc] + kLoc64Disks) != 1 || Get32(r + kEnd64DiskNumber) != 0 ||
        Get32(r + kEnd64CdDisk) != 0 || Get64(r + kEnd64DiskEntries) != Get64(r + kEnd64TotalEntries))
        Bad(path, "multi-disk (spanned) archives are not supported; join it into one file first");
    if (!kStubReadsZip64) Bad(path, "ZIP64 archives are not supported yet (the self-extractor does not read ZIP64 records)");
    if (*count == kZip64Mark16) *count = Get64(r + kEnd64TotalEntries);
    if (*cdSize == kZip64Mark32) *cdSize = Get64(r + kEnd64CdSize);
    if (*cdOffset == kZip64Mark32) *cdOffset = Get64(r + kEnd64CdOffset);
    z.zip64End = loc - kZip64EndSize;
    z.cdEnd = z.zip64End;
}

}  // namespace

ZipInput ReadZip(const std::string& path) {
    ZipInput z;
    z.file = ReadWholeFile(path);
    const Bytes& f = z.file;
    z.endPos = FindEnd(f, path);
    const uint8_t* e = &f[z.endPos];
    z.end = z.endPos + kEndRecordSize + Get16(e + kEndCommentLen);  // bytes behind the comment are dropped
    uint64_t count = Get16(e + kEndTotalEntries), cdSize = Get32(e + kEndCdSize), cdOffset = Get32(e + kEndCdOffset);
    z.cdEnd = z.endPos;
    if (z.endPos >= kZip64LocatorSize && SigAt(f, z.endPos - kZip64LocatorSize, kZip64LocatorSig))
        ReadZip64End(z, path, &count, &cdSize, &cdOffset);
    else if (cdSize == kZip64Mark32 || cdOffset == kZip64Mark32)
        Bad(path, "damaged end record (it marks ZIP64 values and no ZIP64 records stand in front of it)");
    if (Get16(e + kEndDiskNumber) != 0 || Get16(e + kEndCdDisk) != 0 || Get16(e + kEndDiskEntries) != Get16(e + kEndTotalEntries))
        Bad(path, "multi-disk (spanned) archives are not supported; join it into one file first");
    if (cdSize > z.cdEnd) Bad(path, "the central directory size is larger than the file");
    if (cdOffset >= kFormatLimit) Bad(path, "the archive is 2 GiB or larger");
    z.cdPos = z.cdEnd - cdSize;
    z.shift = static_cast<int64_t>(z.cdPos) - static_cast<int64_t>(cdOffset);
    // A count of 65,535 without ZIP64 records is what a writer without them
    // leaves for 65,535 entries or more: the headers are counted.
    bool counted = count == kZip64Mark16 && z.zip64End == 0;
    uint64_t c = z.cdPos;
    z.start = z.cdPos;
    for (uint64_t i = 0; counted ? c < z.cdEnd : i < count; ++i) {
        uint64_t next, l;
        CheckEntry(z, path, c, &next, &l);
        z.centralAt.push_back(c);
        z.localAt.push_back(l);
        if (l < z.start) z.start = l;
        c = next;
    }
    z.entries = static_cast<uint32_t>(z.centralAt.size());
    if (c != z.cdEnd) Bad(path, "the central directory does not end at the end record (damaged or not counted right)");
    return z;
}

// Local headers that record compressed size 0 with a non-zero size would make
// the extractor read such an entry without a length; they get the sizes of
// the central header (the data descriptor behind the data stays valid).
Bytes RelocateZip(const ZipInput& z, uint64_t a) {
    Bytes out(z.file.begin() + z.start, z.file.begin() + z.end);
    int64_t delta = static_cast<int64_t>(a) + z.shift - static_cast<int64_t>(z.start);
    auto moved = [&](uint64_t stored) {
        int64_t v = static_cast<int64_t>(stored) + delta;
        if (stored >= kFormatLimit || v < 0 || static_cast<uint64_t>(v) >= kFormatLimit)
            throw Error("the self-extractor would be 2 GiB or larger; the format holds offsets below 2 GiB");
        return static_cast<uint64_t>(v);
    };
    for (size_t i = 0; i < z.centralAt.size(); ++i) {
        uint8_t* c = &out[z.centralAt[i] - z.start];
        EntryHeader h;
        ReadCentralHeader(c, kCentralHeaderSize, &h);
        int32_t at = Zip64ValueOffset(&h, c + kCentralHeaderSize + h.nameLen, static_cast<int32_t>(h.extraLen), kMarkOffset);
        if (at >= 0) Set64(c + kCentralHeaderSize + h.nameLen + at, moved(Get64(c + kCentralHeaderSize + h.nameLen + at)));
        else Set32(c + kCenLocalOffset, static_cast<uint32_t>(moved(Get32(c + kCenLocalOffset))));
        uint8_t* l = &out[z.localAt[i] - z.start];
        if (Get32(l + kLocCompSize) == 0 && Get32(l + kLocSize) != 0) {
            Set32(l + kLocCrc, Get32(c + kCenCrc));
            Set32(l + kLocCompSize, Get32(c + kCenCompSize));
        }
    }
    uint8_t* e = &out[z.endPos - z.start];
    if (Get32(e + kEndCdOffset) != kZip64Mark32) Set32(e + kEndCdOffset, static_cast<uint32_t>(moved(Get32(e + kEndCdOffset))));
    if (z.zip64End) {
        uint8_t* r = &out[z.zip64End - z.start];
        uint8_t* loc = r + kZip64EndSize;
        Set64(r + kEnd64CdOffset, moved(Get64(r + kEnd64CdOffset)));
        Set64(loc + kLoc64EndOffset, moved(Get64(loc + kLoc64EndOffset)));
    }
    return out;
}

Archive ZipToEntries(const ZipInput& z) {
    Archive ar;
    const Bytes& f = z.file;
    ar.comment.assign(f.begin() + z.endPos + kEndRecordSize, f.begin() + z.end);
    for (size_t i = 0; i < z.centralAt.size(); ++i) {
        // ReadZip checked both headers and their lengths.
        const uint8_t* c = &f[z.centralAt[i]];
        const uint8_t* l = &f[z.localAt[i]];
        EntryHeader ch, lh;
        CentralAt(f, z.centralAt[i], z.cdEnd, &ch);
        ReadLocalHeader(l, kLocalHeaderSize, &lh);
        Entry e;
        const uint8_t* name = c + kCentralHeaderSize;
        e.name.assign(reinterpret_cast<const char*>(name), ch.nameLen);
        e.versionMadeBy = ch.versionMadeBy;
        e.versionNeeded = ch.versionNeeded;
        // The data descriptor is not copied. An encrypted entry keeps bit 3,
        // though: it tells the extractor that the header's check byte is the
        // time's (as Info-ZIP writes it), not the CRC's.
        e.flagsLow = ch.flags & ((ch.flags & kFlagEncrypted) ? 0x00FF : 0x00FF & ~kFlagDataDescriptor);
        e.utf8Name = (ch.flags & kFlagUtf8Name) != 0;
        e.method = ch.method;
        e.dosTime = ch.time;
        e.dosDate = ch.date;
        e.crc = ch.crc;
        e.size = ch.size;
        e.extAttr = ch.attributes;
        // The new headers hold every value in 32 bits: no ZIP64 block.
        e.centralExtra = WithoutZip64Block(name + ch.nameLen, ch.extraLen);
        e.comment.assign(name + ch.nameLen + ch.extraLen, name + ch.nameLen + ch.extraLen + ch.commentLen);
        const uint8_t* lextra = l + kLocalHeaderSize + lh.nameLen;
        e.localExtra = WithoutZip64Block(lextra, lh.extraLen);
        const uint8_t* data = lextra + lh.extraLen;
        e.data.assign(data, data + ch.compSize);
        // The attribute byte: MS-DOS bits of the external attributes, and the
        // folder bit for names ending in '/' whatever system wrote them.
        e.attr = static_cast<uint8_t>(e.extAttr & 0x37);
        if (e.name.back() == '/') e.attr |= 0x10;
        if (!e.Encrypted() && e.size == 0) {
            e.method = 0;        // an empty Deflate stream becomes an empty stored entry
            e.data.clear();
        }
        ar.entries.push_back(std::move(e));
    }
    return ar;
}

}  // namespace mksfx
