// The methods sfx-extract decodes through system libraries, which the
// Windows program has no room for: bzip2 (method 12, libbz2), XZ (95, an .xz
// stream, liblzma) and Zstandard (93, a Zstandard frame, libzstd). They read
// the core's input source and write its output port, as the core's own
// decoders do, so the same checks hold: the declared size bounds the output,
// the CRC-32 is checked by the entry loop, an encrypted entry is decrypted
// by the source, a split set's entry runs on into the next volume.
//
// Each stream is decoded to its own end and no further: an entry without a
// recorded size (a split set's entry whose sizes follow in a descriptor)
// ends there, so the source must not have taken a byte beyond it. Bytes of
// the entry after that end are left unread, as the Deflate decoder leaves
// them.
//
// Memory: XZ and Zstandard streams name the window (dictionary) they need in
// their headers, up to 4 GiB, and the libraries allocate it whole before any
// output, so a few hostile bytes could take gigabytes. The window an entry
// may use is bounded (LibraryMemoryLimit); a stream asking for more fails
// the entry as needing more memory than allowed (kFailMemory), and nothing
// of it is left. bzip2 needs no bound: its block size, at most 900 kB, keeps
// the decoder under 4 MB.
#include <bzlib.h>
#include <lzma.h>
// ZSTD_getFrameHeader and ZSTD_d_stableOutBuffer are in the library's
// advanced interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <string>

#include "base/context.h"
#include "decode/inflate.h"
#include "decode/input.h"
#include "extract/extract.h"
#include "os/os.h"
#include "tools/sfx-extract/term.h"
#include "zip/records.h"

namespace {

enum { kMethodBzip2 = 12, kMethodZstandard = 93, kMethodXz = 95 };
enum { kOutputChunk = 1 << 16 };
// The largest window of the Zstandard format for 64-bit decoders (2 GiB).
enum { kZstdWindowLogMax = 31 };
// A frame's window descriptor follows its magic number and header byte.
enum { kZstdWindowDescriptorAt = 5 };

// The window a stream may use: its entry's declared size, since a window
// beyond the output is never used, but at least kMemoryFloor, so that every
// stream of a writer's usual settings decodes whatever its size: 128 MiB is
// Zstandard's own default limit (every level, and `zstd --long`), twice the
// largest XZ preset's dictionary (64 MiB, xz -9 and 7-Zip's -mx=9). Without a
// declared size (a split set's entry whose sizes follow in a descriptor) the
// floor is the bound. Never beyond kMemoryCeiling, the largest Zstandard
// window (XZ writers stop at 1.5 GiB), whatever the declared size.
const uint64_t kMemoryFloor = 128ull << 20;
const uint64_t kMemoryCeiling = 2048ull << 20;
// What liblzma needs beyond the dictionary: the LZMA2 decoder's
// probabilities and the stream's index and check (some 30 KB).
const uint64_t kXzOverhead = 1ull << 20;

// The last entry refused for memory: what its stream asked, what it was
// allowed (for the failure's report).
uint64_t memoryAsked, memoryAllowed;

uint64_t LibraryMemoryLimit(OsSize size) {
    if (size == kUnknownOutputSize || size < kMemoryFloor) return kMemoryFloor;
    return size < kMemoryCeiling ? size : kMemoryCeiling;
}

enum Step { kStepMore, kStepEnd, kStepBad };

// One stream of any of the three libraries; Run feeds it in and takes out
// what it made into out + outPos (used and made are set to the counts).
// whole: a Zstandard frame whose window is larger than its entry's declared
// size decodes into one buffer of that size, which is then its window
// (ZSTD_d_stableOutBuffer: the library allocates none of its own); outPos
// then runs on, else it is 0 before every call.
struct LibraryStream {
    uint32_t method;
    bz_stream bz;
    lzma_stream xz;
    ZSTD_DStream* zs;
    uint8_t* out;
    size_t outCap, outPos;
    bool whole;
};

bool Open(LibraryStream* s, OsSize size) {
    switch (s->method) {
    case kMethodBzip2:
        s->bz = bz_stream();
        return BZ2_bzDecompressInit(&s->bz, 0, 0) == BZ_OK;
    case kMethodXz:
        s->xz = LZMA_STREAM_INIT;
        // One .xz stream, its own check verified (CRC-32, CRC-64 or SHA-256);
        // a block asking for more is LZMA_MEMLIMIT_ERROR before it allocates.
        return lzma_stream_decoder(&s->xz, LibraryMemoryLimit(size) + kXzOverhead, 0) == LZMA_OK;
    default:
        s->zs = ZSTD_createDStream();
        // Windows up to 2 GiB, which `zstd --long=31` writes (the library's
        // default stops at 128 MiB); the bound is checked on the frame's
        // header (ZstdWindowFits).
        return s->zs && !ZSTD_isError(ZSTD_DCtx_setParameter(s->zs, ZSTD_d_windowLogMax, kZstdWindowLogMax));
    }
}

// Decides on the frame header in hdr (len bytes) how the frame decodes:
// whole when its window is larger than the declared size (known, under the
// ceiling); returns false, noting what it asks, when the memory it needs
// (the window, or the whole output) passes the entry's bound. A header that
// cannot be read is left to the library to refuse.
bool ZstdWindowFits(LibraryStream* s, const uint8_t* hdr, size_t len, OsSize size) {
    ZSTD_frameHeader h;
    size_t r = ZSTD_getFrameHeader(&h, hdr, len);
    if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge && len > kZstdWindowDescriptorAt) {
        // Beyond the largest window the library reads: the frame's window
        // descriptor (exponent in bits 7-3, eighths in bits 2-0, of 2^(10+e)).
        uint8_t d = hdr[kZstdWindowDescriptorAt];
        uint64_t base = 1ull << (10 + (d >> 3));
        memoryAsked = base + (base >> 3) * (d & 7);
        memoryAllowed = kMemoryCeiling;
        return false;
    }
    if (r != 0) return true;
    uint64_t allowed = LibraryMemoryLimit(size);
    s->whole = size != kUnknownOutputSize && h.windowSize > size;
    uint64_t need = s->whole ? size : h.windowSize;
    // The library takes no window beyond the format's largest, even where
    // the output alone would be its window.
    if (h.windowSize > (1ull << kZstdWindowLogMax)) {
        need = h.windowSize;
        allowed = kMemoryCeiling;
    }
    if (need <= allowed) return true;
    memoryAsked = need;
    memoryAllowed = allowed;
    return false;
}

void Close(LibraryStream* s) {
    switch (s->method) {
    case kMethodBzip2: BZ2_bzDecompressEnd(&s->bz); break;
    case kMethodXz: lzma_end(&s->xz); break;
    default: ZSTD_freeDStream(s->zs); break;
    }
}

Step Run(LibraryStream* s, const uint8_t* in, size_t inLen, size_t* used, size_t* made) {
    uint8_t* out = s->out + s->outPos;
    size_t outCap = s->outCap - s->outPos;
    switch (s->method) {
    case kMethodBzip2: {
        s->bz.next_in = (char*)in;
        s->bz.avail_in = (unsigned)inLen;
        s->bz.next_out = (char*)out;
        s->bz.avail_out = (unsigned)outCap;
        int r = BZ2_bzDecompress(&s->bz);
        *used = inLen - s->bz.avail_in;
        *made = outCap - s->bz.avail_out;
        return r == BZ_STREAM_END ? kStepEnd : r == BZ_OK ? kStepMore : kStepBad;
    }
    case kMethodXz: {
        s->xz.next_in = in;
        s->xz.avail_in = inLen;
        s->xz.next_out = out;
        s->xz.avail_out = outCap;
        lzma_ret r = lzma_code(&s->xz, LZMA_RUN);
        *used = inLen - s->xz.avail_in;
        *made = outCap - s->xz.avail_out;
        if (r == LZMA_MEMLIMIT_ERROR) {
            memoryAsked = lzma_memusage(&s->xz) - kXzOverhead;
            memoryAllowed = lzma_memlimit_get(&s->xz) - kXzOverhead;
            ctx.entryFailure = kFailMemory;
        }
        return r == LZMA_STREAM_END ? kStepEnd : r == LZMA_OK ? kStepMore : kStepBad;
    }
    default: {
        // In whole mode the library sees the same buffer every time.
        ZSTD_inBuffer i = {in, inLen, 0};
        ZSTD_outBuffer o = {s->out, s->outCap, s->outPos};
        size_t r = ZSTD_decompressStream(s->zs, &o, &i);
        *used = i.pos;
        *made = o.pos - s->outPos;
        // 0: the frame is decoded and flushed whole.
        return ZSTD_isError(r) ? kStepBad : r == 0 ? kStepEnd : kStepMore;
    }
    }
}

int32_t TakesMethod(uint32_t method) {
    return method == kMethodBzip2 || method == kMethodXz || method == kMethodZstandard;
}

// Takes the next byte of the entry's data into *b, by the cursor or a refill;
// false when the source has none.
bool NextByte(const uint8_t** next, const uint8_t** end, uint8_t* b) {
    if (*next < *end) {
        *b = *(*next)++;
        return true;
    }
    uint16_t slot;
    int32_t got = TakeInputByte(*next, &slot);
    *next = InputCursor();
    *end = InputDirectEnd();
    *b = (uint8_t)got;
    return got >= 0;
}

int32_t DecodeEntry(uint32_t method, OsSize size) {
    LibraryStream s;
    s.method = method;
    s.whole = false;
    s.outPos = 0;
    const uint8_t* next = InputCursor();
    const uint8_t* end = InputDirectEnd();
    // A Zstandard frame's header is read first, at most the header's own
    // bytes (the stream's end lies beyond them), and given to the library
    // as the first input.
    uint8_t hdr[ZSTD_FRAMEHEADERSIZE_MAX];
    size_t hdrLen = 0;
    if (method == kMethodZstandard) {
        size_t want = ZSTD_FRAMEHEADERSIZE_PREFIX(ZSTD_f_zstd1);
        while (hdrLen < want && hdrLen < sizeof hdr && NextByte(&next, &end, &hdr[hdrLen])) {
            if (++hdrLen < want) continue;
            ZSTD_frameHeader h;
            size_t r = ZSTD_getFrameHeader(&h, hdr, hdrLen);
            if (!ZSTD_isError(r) && r > hdrLen) want = r;
        }
        if (!ZstdWindowFits(&s, hdr, hdrLen, size)) {
            CommitInput(next);
            ctx.entryFailure = kFailMemory;
            return 0;
        }
    }
    s.outCap = s.whole ? (size_t)size : (size_t)kOutputChunk;
    s.out = (uint8_t*)OsAlloc(s.outCap ? s.outCap : 1);
    if (!s.out || !Open(&s, size) ||
        (s.whole && ZSTD_isError(ZSTD_DCtx_setParameter(s.zs, ZSTD_d_stableOutBuffer, 1)))) {
        CommitInput(next);
        OsFree(s.out);
        return 0;
    }
    // in/inLen: the bytes not yet given to the library, either the cursor's
    // run (fromCursor), the header read above or the one byte a refill
    // delivered.
    const uint8_t* in = hdr;
    size_t inLen = hdrLen;
    bool fromCursor = false;
    uint8_t refilled;
    // full: the last call filled the output, so the library stopped for room
    // rather than for input. A whole-output buffer that is full takes input
    // still (the frame's checksum may follow), but nothing more can come of it.
    bool full = false;
    Step step = kStepMore;
    while (step == kStepMore) {
        // New input only when the library has taken all it was given and
        // left room in its output: it needs more, the stream has not ended.
        if (inLen == 0 && (!full || s.whole)) {
            if (next < end) {
                in = next;
                inLen = (size_t)(end - next);
                fromCursor = true;
            } else {
                if (!NextByte(&next, &end, &refilled)) break;   // the source ran dry (or a stop): cut short
                in = &refilled;
                inLen = 1;
                fromCursor = false;
            }
        }
        size_t room = s.outCap - s.outPos, used = 0, made = 0;
        step = Run(&s, in, inLen, &used, &made);
        in += used;
        inLen -= used;
        if (fromCursor) next += used;
        full = made == room;
        if (made) {
            CommitInput(next);
            int32_t ok = WriteEntryOutput(s.out + s.outPos, (uint32_t)made);
            next = InputCursor();
            end = InputDirectEnd();
            if (!ok || ctx.cancelFlag) step = kStepBad;
        }
        if (s.whole) {
            s.outPos += made;
            // More output than the declared size.
            if (step == kStepMore && room == 0 && used == 0) step = kStepBad;
        }
    }
    CommitInput(next);
    Close(&s);
    OsFree(s.out);
    // A stream that took any of the source's trailing zeros was cut short.
    return step == kStepEnd && (int64_t)ctx.inDelivered <= (int64_t)ctx.inLimit && !ctx.cancelFlag;
}

}  // namespace

std::string MemoryReason(uint64_t asked, uint64_t allowed) {
    auto mib = [](uint64_t n) { return std::to_string((n + (1 << 20) - 1) >> 20) + " MiB"; };
    return "needs more memory than sfx-extract allows (its stream asks for " + mib(asked) + ", the limit for it is " +
           mib(allowed) + ")";
}

std::string LibraryMemoryReason() { return MemoryReason(memoryAsked, memoryAllowed); }

void UseLibraryMethods() {
    libraryMethods.takes = TakesMethod;
    libraryMethods.decode = DecodeEntry;
}
