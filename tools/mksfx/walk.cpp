// A check of a split set against the extractor's streaming mode: it finds
// local headers the way the extractor does (the core's signature scanner
// from the position on, which needs 5 bytes of the volume; on to the
// next volume when the open one has none, but never twice in one search),
// skips each entry's data by its recorded size, or follows it over volumes
// with the split entry sizes, and lands where the extractor lands after it
// (the core's ScanPosBehindData). Any header it finds that the writer did
// not put there, or any read past the last volume, is a fault of the layout.
//
// It is not the core's walk (container/volume.cpp) itself, and cannot be:
// that walk reads files through the OS layer into the one global record,
// with the volume search, its questions and the body decryption, while this
// check runs over each candidate layout in memory, before anything is
// written, so that a layout the extractor would misread is never written.
// What the two share is taken from the core: the scanner, the local header
// reader and the rules for an entry's size and the step behind its data.
#include "mksfx.h"
#include "container/container.h"

namespace mksfx {

namespace {

struct Walker {
    const std::vector<VolumeView>& vols;
    size_t v = 0;
    int64_t pos = 0;

    bool Scan() {
        const Bytes& b = vols[v].bytes;
        if (pos < 0 || pos >= static_cast<int64_t>(b.size())) return false;
        int32_t i = FindSignature(&b[pos], static_cast<int32_t>(b.size() - pos), kLocalHeaderSig, 0);
        if (i < 0) return false;
        pos += i;
        return true;
    }
    bool Switch() {
        if (!vols[v].more || v + 1 >= vols.size()) return false;
        ++v;
        pos = static_cast<int64_t>(vols[v].dataStart);
        return true;
    }
    bool FindNext() {
        if (pos < static_cast<int64_t>(vols[v].bytes.size()) && Scan()) return true;
        return Switch() && Scan();
    }
};

std::string Where(size_t v, int64_t pos) {
    return "volume " + std::to_string(v + 1) + " offset " + std::to_string(pos);
}

}  // namespace

std::string WalkStreaming(const std::vector<VolumeView>& vols, const std::vector<HeaderAt>& expected) {
    Walker w{vols};
    w.pos = static_cast<int64_t>(vols[0].dataStart);
    for (size_t n = 0;; ++n) {
        if (!w.FindNext()) {
            if (n == expected.size()) return "";
            return "entry " + std::to_string(n + 1) + " is not found by the header scan";
        }
        if (n >= expected.size() || expected[n].volume != w.v || static_cast<int64_t>(expected[n].pos) != w.pos)
            return "the header scan finds a false local header signature at " + Where(w.v, w.pos);
        const Bytes& b = vols[w.v].bytes;
        EntryHeader h;
        if (!ReadLocalHeader(&b[w.pos], static_cast<int32_t>(b.size() - w.pos), &h))
            return "a local header straddles volumes";
        bool encrypted = h.flags & kFlagEncrypted;
        if (w.pos + h.recordSize > static_cast<int64_t>(b.size()))
            return "a local header's name or extra field straddles volumes";
        const uint8_t* extra = b.data() + w.pos + kLocalHeaderSize + h.nameLen;
        int64_t crypt = DataHeadSize(&h, extra, static_cast<int32_t>(h.extraLen));
        w.pos += h.recordSize;
        if (w.pos + crypt > static_cast<int64_t>(b.size()))
            return "a local header's encryption header or AES salt straddles volumes";
        if ((h.flags >> kStreamAttributeShift) & kEntryAttrDirectory) continue;  // a folder: no data
        int64_t limit = LocalSizeKnown(&h) ? static_cast<int64_t>(h.compSize) - crypt : 1000000000;
        int64_t at = w.pos + crypt, delivered = 0, remainder = 0;
        while (delivered < limit) {
            int64_t avail = static_cast<int64_t>(vols[w.v].bytes.size()) - at;
            if (avail > 0) {
                int64_t take = avail < limit - delivered ? avail : limit - delivered;
                delivered += take;
                at += take;
                continue;
            }
            if (!w.Switch()) return "the data of entry " + std::to_string(n + 1) + " reads past the last volume";
            at = w.pos;
            if (vols[w.v].splitSize != 0) {
                limit = vols[w.v].splitSize;
                remainder = limit - delivered;
            }
        }
        w.pos = ScanPosBehindData(w.pos, remainder, h.compSize, encrypted);
    }
}

}  // namespace mksfx
