// The deflated entries of a single-disk ZIP file held whole in memory, found
// through the end record and the central directory; every field is checked
// against the file's size before it is used. Shared by the native harness
// and the stub-build decoder (sfx-decode.exe).
#ifndef SFX_BENCH_ZIPMEM_H
#define SFX_BENCH_ZIPMEM_H

#include <stdint.h>

#include "zip/records.h"

struct BenchEntry {
    uint32_t data;               // offset of the compressed data in the file
    uint32_t csize, usize, crc;
};

// Calls add(const BenchEntry&) for each entry of method in directory order;
// add returns false to give up. false when the file is no such ZIP file.
template <class Add>
bool ForEachEntryOfMethod(const uint8_t* zip, uint32_t n, uint32_t method, Add add) {
    if (n < kEndRecordSize || n > 0x7FFFFFFFu) return false;
    int32_t found = FindEndRecordIn(zip, (int32_t)n);
    if (found < 0) return false;
    uint32_t end = (uint32_t)found;
    uint32_t count = Get16(zip + end + kEndTotalEntries), pos = Get32(zip + end + kEndCdOffset);
    for (uint32_t i = 0; i < count; i++) {
        EntryHeader c, l;
        if (pos > n || !ReadCentralHeader(zip + pos, (int32_t)(n - pos < 0x7FFFFFFF ? n - pos : 0x7FFFFFFF), &c))
            return false;
        pos += c.recordSize;
        if (c.method != method) continue;
        uint32_t local = c.localOffset;
        if (local > n || !ReadLocalHeader(zip + local, (int32_t)(n - local < 0x7FFFFFFF ? n - local : 0x7FFFFFFF), &l))
            return false;
        BenchEntry e = {local + l.recordSize, (uint32_t)c.compSize, (uint32_t)c.size, c.crc};
        if (e.data > n || e.csize > n - e.data || !add(e)) return false;
    }
    return true;
}

template <class Add>
bool ForEachDeflatedEntry(const uint8_t* zip, uint32_t n, Add add) {
    return ForEachEntryOfMethod(zip, n, kMethodDeflate, add);
}

#endif
