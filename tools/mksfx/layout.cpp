// The plain archive stream and its cut into volumes.
//
// In a split set the extractor finds entries by scanning for local header
// signatures and reads local headers, names, extra fields and encryption
// headers with plain reads of the open volume; only entry data may run over
// into the next volume. An entry that runs over records compressed size 0 in
// its local header (its length then comes from the split entry size of the
// continuation volumes it reaches), so the cut must be known before the
// headers are written.
#include "mksfx.h"

namespace mksfx {

namespace {

void CheckOffset(uint64_t v, const char* what) {
    if (v >= kFormatLimit)
        throw Error(std::string("the archive is 2 GiB or larger (") + what +
                    "); the self-extractor reads sizes and offsets below 2 GiB (32-bit positions)");
}

// The fixed part of a record appended to s by its writer of zip/records.h.
template <class Writer, class... Fields>
void AppendRecord(Bytes& s, size_t size, Writer write, Fields... fields) {
    s.resize(s.size() + size);
    write(&s[s.size() - size], fields...);
}

// The fields both headers of an entry share.
EntryHeader HeaderFields(const Entry& e) {
    EntryHeader h{};
    h.versionMadeBy = e.versionMadeBy;
    h.versionNeeded = e.versionNeeded;
    h.flags = e.flagsLow | (e.attr << kStreamAttributeShift);
    h.method = e.method;
    h.time = e.dosTime;
    h.date = e.dosDate;
    h.crc = e.crc;
    h.compSize = static_cast<uint32_t>(e.data.size());
    h.size = e.size;
    h.nameLen = static_cast<uint32_t>(e.name.size());
    return h;
}

// Lays the entries out from stream offset 0; stored offsets count from a.
Layout Serialize(const Archive& ar, uint64_t a, const std::vector<bool>& runsOver, bool withCentral) {
    if (ar.entries.size() > kZip64Mark16 && !kStubReadsZip64)
        throw Error("more than 65535 entries need ZIP64 records, which the self-extractor cannot read yet");
    Layout out;
    Bytes& s = out.stream;
    for (size_t i = 0; i < ar.entries.size(); ++i) {
        const Entry& e = ar.entries[i];
        CheckOffset(a + s.size() + e.HeadLen() + e.data.size(), "the archive data");
        out.headerPos.push_back(s.size());
        EntryHeader h = HeaderFields(e);
        if (runsOver[i]) h.compSize = 0;
        h.extraLen = static_cast<uint32_t>(e.localExtra.size());
        AppendRecord(s, kLocalHeaderSize, WriteLocalHeader, &h);
        s.insert(s.end(), e.name.begin(), e.name.end());
        s.insert(s.end(), e.localExtra.begin(), e.localExtra.end());
        s.insert(s.end(), e.data.begin(), e.data.end());
    }
    if (!withCentral) return out;
    uint64_t cd = s.size();
    for (size_t i = 0; i < ar.entries.size(); ++i) {
        const Entry& e = ar.entries[i];
        EntryHeader h = HeaderFields(e);
        if (e.utf8Name) h.flags |= kFlagUtf8Name;
        h.extraLen = static_cast<uint32_t>(e.centralExtra.size());
        h.commentLen = static_cast<uint32_t>(e.comment.size());
        h.attributes = e.extAttr;
        h.localOffset = static_cast<uint32_t>(a + out.headerPos[i]);
        AppendRecord(s, kCentralHeaderSize, WriteCentralHeader, &h);
        s.insert(s.end(), e.name.begin(), e.name.end());
        s.insert(s.end(), e.centralExtra.begin(), e.centralExtra.end());
        s.insert(s.end(), e.comment.begin(), e.comment.end());
    }
    uint64_t cdSize = s.size() - cd;
    CheckOffset(a + s.size() + kEndRecordSize + ar.comment.size(), "the central directory");
    // ZIP64 only where it is needed: a count that the end record's 16 bits
    // do not hold (0xFFFF included, which marks the ZIP64 value) goes into a
    // ZIP64 end record, whose locator follows it.
    // Without the stub's ZIP64 reader, 65,535 entries stand in the end
    // record as they are: the stub counts them in the directory.
    uint32_t count = static_cast<uint32_t>(ar.entries.size());
    if (count > kZip64Mark16 || (count == kZip64Mark16 && kStubReadsZip64)) {
        uint64_t end64 = a + s.size();
        AppendRecord(s, kZip64EndSize, WriteZip64End, 45u, static_cast<uint64_t>(count), cdSize, a + cd);
        AppendRecord(s, kZip64LocatorSize, WriteZip64Locator, end64);
        count = kZip64Mark16;
        CheckOffset(a + s.size() + kEndRecordSize + ar.comment.size(), "the ZIP64 end records");
    }
    AppendRecord(s, kEndRecordSize, WriteEndRecord, count, static_cast<uint32_t>(cdSize),
                 static_cast<uint32_t>(a + cd), static_cast<uint32_t>(ar.comment.size()));
    s.insert(s.end(), ar.comment.begin(), ar.comment.end());
    return out;
}

}  // namespace

Layout LayOutSingle(const Archive& ar, uint64_t a) {
    Layout out = Serialize(ar, a, std::vector<bool>(ar.entries.size(), false), true);
    Volume v;
    v.end = out.stream.size();
    out.volumes.push_back(v);
    return out;
}

// Volumes are filled in stream order. An entry's head (local header, name,
// extra field, encryption header) goes where it fits whole together with at
// least one data byte, else on a fresh volume; its data then fills volumes
// as far as it goes. An entry without data bytes to spare (size 0, such as
// an encrypted empty file) never runs over: the header's "both sizes 0"
// would read as an empty entry. The central directory is read by the
// extractor in this mode only at the end, to check the set, and is cut
// anywhere; the end record is kept whole on the last volume.
Layout LayOutSplit(const Archive& ar, uint64_t a, uint64_t capFirst, uint64_t capNext, bool withCentral) {
    // The extractor checks a set against the count of its end record.
    if (ar.entries.size() >= kZip64Mark16)
        throw Error("--split takes at most 65534 entries (the set's end record counts them in 16 bits)");
    std::vector<bool> runsOver(ar.entries.size(), false);
    std::vector<Volume> vols(1);
    uint64_t pos = 0, room = capFirst;
    auto next = [&](uint32_t splitSize) {
        vols.back().end = pos;
        Volume v;
        v.begin = pos;
        v.splitSize = splitSize;
        vols.push_back(v);
        room = capNext;
    };
    for (size_t i = 0; i < ar.entries.size(); ++i) {
        const Entry& e = ar.entries[i];
        uint64_t head = e.HeadLen(), payload = e.PayloadLen();
        bool whole = e.size == 0;
        uint64_t need = whole ? head + payload : head + (payload > 0 ? 1 : 0);
        if (need > capNext)
            throw Error("--split is too small: the entry " + e.name + " needs " + std::to_string(need) +
                        " bytes of a volume for its " + (whole ? "header and data" : "header") +
                        ", and a continuation volume holds " + std::to_string(capNext) +
                        " archive bytes behind the stub");
        if (i == 0 && need > capFirst)
            // The extractor expects a local header at the start of the first
            // volume's archive (an encrypted body is checked by exactly that).
            throw Error("--split is too small: the first volume has room for " + std::to_string(capFirst) +
                        " archive bytes behind the stub and configuration, and the first entry needs " +
                        std::to_string(need));
        if (need > room) {
            next(0);
        }
        pos += head;
        room -= head;
        if (payload <= room) {
            pos += payload;
            room -= payload;
            continue;
        }
        runsOver[i] = true;
        if (payload >= kFormatLimit) throw Error("the entry " + e.name + " is 2 GiB or larger");
        // Until the data reach a continuation volume, whose split entry size
        // tells where they end, the extractor takes every byte for data: an
        // AES entry's first volume holds none of its code, and ends early
        // when the data end there.
        uint64_t first = room;
        if (e.aesStrength && first > payload - kZipAesMacSize) first = payload - kZipAesMacSize;
        uint64_t left = payload - first;
        pos += first;
        while (left > 0) {
            next(static_cast<uint32_t>(payload));
            uint64_t take = left < capNext ? left : capNext;
            pos += take;
            room -= take;
            left -= take;
        }
        // The stored copy asks for its first read on a continuation volume
        // before it knows the entry's length, and an extractor that writes
        // that whole read would append whatever follows the entry on that
        // volume. A stored entry that runs over therefore ends its volume.
        if (e.DataMethod() == kMethodStored) room = 0;
    }
    Layout out = Serialize(ar, a, runsOver, withCentral);
    uint64_t tail = out.stream.size() - pos;   // central directory and end record
    // The end record and the archive comment stand whole on the last volume
    // (where they fit one): the extractor's check at the end of the set
    // looks for the record there.
    uint64_t end = withCentral ? kEndRecordSize + ar.comment.size() : 0;
    if (end > capNext) end = 0;
    for (uint64_t left = tail - end; left > 0;) {
        if (room == 0) next(0);
        uint64_t take = left < room ? left : room;
        pos += take;
        room -= take;
        left -= take;
    }
    if (end > 0) {
        if (room < end) next(0);
        pos += end;
        room -= end;
    }
    vols.back().end = pos;
    if (vols.size() > 0xFFFF) throw Error("--split would make more than 65535 volumes");
    out.volumes = vols;
    return out;
}

}  // namespace mksfx
