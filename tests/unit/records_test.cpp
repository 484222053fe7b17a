// The one search for the end record (zip/records.h) over small windows, so
// that records across window boundaries, the bound of the comment search and
// the floor are reached with a few hundred bytes.
//
// Fixture: 300 filler bytes holding no signature, with end records written
// by WriteEndRecord at chosen places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip/records.h"

namespace {

struct Buffer {
    std::string bytes;
    int32_t failAt = -1;         // a read that covers this offset fails
    int32_t lowest = 0x7FFFFFFF; // the lowest offset read
};

int32_t ReadBuffer(void* source, OsPos pos, uint8_t* out, int32_t n) {
    Buffer* b = (Buffer*)source;
    if (pos < b->lowest) b->lowest = (int32_t)pos;
    if (b->failAt >= pos && b->failAt < pos + n) return -1;
    for (int32_t i = 0; i < n; i++) out[i] = (uint8_t)b->bytes[pos + i];
    return n;
}

void PutRecord(std::string& s, int32_t at, uint32_t commentLen) {
    WriteEndRecord((uint8_t*)&s[at], 1, 0, 0, commentLen);
}

int32_t Find(Buffer& b, int32_t floor, int32_t window) {
    std::vector<uint8_t> w(window);
    return (int32_t)FindEndRecord(ReadBuffer, &b, floor, (int32_t)b.bytes.size(), w.data(), window);
}

const int32_t kSize = 300;
const int32_t kWindows[] = {2 * kEndRecordSize, 2 * kEndRecordSize + 1, 64, 4096};

}  // namespace

// Every place of the record, with its comment reaching the end or with bytes
// behind it, is found through windows of every size.
TEST(EndRecordSearch, FindsTheRecordAtEveryPlaceThroughEveryWindow) {
    for (int32_t window : kWindows) {
        for (int32_t at = 0; at + kEndRecordSize <= kSize; at++) {
            for (int behind : {0, 1}) {
                Buffer b{std::string(kSize, 'x')};
                PutRecord(b.bytes, at, behind ? 0 : (uint32_t)(kSize - at - kEndRecordSize));
                if (behind && at + kEndRecordSize == kSize) continue;
                EXPECT_EQ(at, Find(b, 0, window)) << "window " << window << " at " << at << " behind " << behind;
            }
        }
    }
}

TEST(EndRecordSearch, WhichRecordCounts) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> records;  // place, comment length (-1: to the end)
        int32_t floor, failAt, want;
    };
    const Case cases[] = {
        // A comment quoting a whole record (its comment length 0, text behind it).
        {"the record whose comment reaches the end", {{100, -1}, {200, 0}}, 0, -1, 100},
        {"of two that reach the end, the nearer", {{100, -1}, {200, -1}}, 0, -1, 200},
        {"none reaches the end: the nearest", {{100, 3}, {200, 5}}, 0, -1, 200},
        {"a comment length past the end", {{250, 60000}}, 0, -1, 250},
        {"below the floor", {{10, -1}}, 11, -1, -1},
        {"at the floor", {{10, -1}}, 10, -1, 10},
        {"no record", {}, 0, -1, -1},
        {"a record only 21 bytes from the end", {{kSize - kEndRecordSize + 1, 0}}, 0, -1, -1},
        // A read that fails counts as no signature in its window; the search
        // goes on in the windows before it (a window of 4096 reads all at once).
        {"a failed read at the end", {{20, 0}}, 0, kSize - 1, 20},
        {"a failed read over the record", {{20, 0}}, 0, 30, -1},
    };
    for (const Case& c : cases) {
        for (int32_t window : kWindows) {
            Buffer b{std::string(kSize, 'x'), c.failAt};
            for (auto r : c.records)
                if (r.first + kEndRecordSize <= kSize)
                    PutRecord(b.bytes, r.first, r.second < 0 ? (uint32_t)(kSize - r.first - kEndRecordSize) : r.second);
                else
                    b.bytes.replace(r.first, 4, "PK\5\6");
            int32_t want = c.failAt >= 0 && window >= kSize ? -1 : c.want;
            EXPECT_EQ(want, Find(b, c.floor, window)) << c.what << ", window " << window;
        }
    }
}

// A comment can reach the end from at most 65535 bytes back: once another
// record was seen, the search reads no further back than that, and the
// farthest record whose comment reaches the end is still found.
TEST(EndRecordSearch, TheCommentSearchLooksNoFurtherThanACommentReaches) {
    const int32_t size = 70000, reach = size - kEndRecordSize - 0xFFFF, window = 1000;
    Buffer b{std::string(size, 'x')};
    PutRecord(b.bytes, size - kEndRecordSize, 7);      // the nearest; its comment does not fit
    PutRecord(b.bytes, 100, 0);
    EXPECT_EQ(size - kEndRecordSize, Find(b, 0, window));
    EXPECT_GE(b.lowest, reach - window);
    PutRecord(b.bytes, reach, 0xFFFF);
    EXPECT_EQ(reach, Find(b, 0, window));
    EXPECT_EQ(reach, FindEndRecordIn((const uint8_t*)b.bytes.data(), size));
}

// The ZIP64 block gives values only to the fields the header marks, in the
// format's order (size, compressed size, local offset, disk), whatever other
// blocks stand before it; a block too short for the marks, or none, is
// damaged; a value is taken whole, past 4 GiB too, up to kZip64Beyond
// (2^62), which it reads as from there on.
TEST(Zip64Block, TakesTheMarkedValuesInTheirOrder) {
    auto block = [](std::vector<uint64_t> wide, std::vector<uint32_t> narrow, uint16_t id = kExtraZip64) {
        std::string s(4, '\0');
        for (uint64_t v : wide) s.append((const char*)&v, 8);  // little-endian host
        for (uint32_t v : narrow) s.append((const char*)&v, 4);
        s[0] = (char)(id & 0xFF);
        s[1] = (char)(id >> 8);
        s[2] = (char)(s.size() - 4);
        return s;
    };
    const uint32_t M = kZip64Mark32;
    struct Case {
        const char* what;
        uint32_t size, compSize, offset, disk;  // the header's fields
        std::string extra;
        int32_t result;
        uint64_t wantSize, wantCompSize, wantOffset;
        uint32_t wantDisk;
    } cases[] = {
        {"nothing marked, no block", 1, 2, 3, 0, "", 1, 1, 2, 3, 0},
        {"size", M, 2, 3, 0, block({5}, {}), 1, 5, 2, 3, 0},
        {"compressed size and offset", 1, M, M, 0, block({7, 9}, {}), 1, 1, 7, 9, 0},
        {"size and disk", M, 2, 3, 0xFFFF, block({11}, {4}), 1, 11, 2, 3, 4},
        {"all four, behind another block", M, M, M, 0xFFFF,
         block({}, {0x01020304}, kExtraTimestamp) + block({1, 2, 3}, {4}), 1, 1, 2, 3, 4},
        {"a longer block than the marks need", M, 2, 3, 0, block({5, 6, 7}, {}), 1, 5, 2, 3, 0},
        {"no block", M, 2, 3, 0, block({5}, {}, kExtraTimestamp), 0, 0, 0, 0, 0},
        {"block short by one value", M, M, M, 0, block({5, 6}, {}), 0, 0, 0, 0, 0},
        {"block short of the disk", M, 2, 3, 0xFFFF, block({5}, {}), 0, 0, 0, 0, 0},
        {"2^31 - 1 and 2^31", M, M, 3, 0, block({0x7FFFFFFF, 0x80000000u}, {}), 1, 0x7FFFFFFF, 0x80000000u, 3, 0},
        {"4 GiB and 4 GiB + 1", M, M, 3, 0, block({1ull << 32, (1ull << 32) + 1}, {}), 1, 1ull << 32, (1ull << 32) + 1, 3, 0},
        {"an offset with both halves", 1, 2, M, 0, block({0x123456789Aull}, {}), 1, 1, 2, 0x123456789Aull, 0},
        {"2^62 - 1 and 2^62", M, M, 3, 0, block({(1ull << 62) - 1, 1ull << 62}, {}), 1, (1ull << 62) - 1, kZip64Beyond, 3, 0},
        {"all ones", 1, 2, M, 0, block({~0ull}, {}), 1, 1, 2, kZip64Beyond, 0},
    };
    for (const Case& c : cases) {
        EntryHeader h{};
        h.size = c.size;
        h.compSize = c.compSize;
        h.localOffset = c.offset;
        h.diskStart = c.disk;
        int32_t r = ReadZip64Fields((const uint8_t*)c.extra.data(), (int32_t)c.extra.size(), &h);
        EXPECT_EQ(c.result, r) << c.what;
        if (r != 1) continue;
        EXPECT_EQ(c.wantSize, h.size) << c.what;
        EXPECT_EQ(c.wantCompSize, h.compSize) << c.what;
        EXPECT_EQ(c.wantOffset, h.localOffset) << c.what;
        EXPECT_EQ(c.wantDisk, h.diskStart) << c.what;
    }
}
