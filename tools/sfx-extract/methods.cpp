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
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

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

enum Step { kStepMore, kStepEnd, kStepBad };

// One stream of any of the three libraries; Run feeds it in and takes out
// what it made (used and made are set to the counts).
struct LibraryStream {
    uint32_t method;
    bz_stream bz;
    lzma_stream xz;
    ZSTD_DStream* zs;
};

bool Open(LibraryStream* s) {
    switch (s->method) {
    case kMethodBzip2:
        s->bz = bz_stream();
        return BZ2_bzDecompressInit(&s->bz, 0, 0) == BZ_OK;
    case kMethodXz:
        s->xz = LZMA_STREAM_INIT;
        // One .xz stream, its own check verified (CRC-32, CRC-64 or SHA-256);
        // no memory limit beyond what the stream's dictionary asks for.
        return lzma_stream_decoder(&s->xz, UINT64_MAX, 0) == LZMA_OK;
    default:
        s->zs = ZSTD_createDStream();
        // Windows up to 2 GiB, which `zstd --long=31` writes; the library's
        // default stops at 128 MiB.
        return s->zs && !ZSTD_isError(ZSTD_DCtx_setParameter(s->zs, ZSTD_d_windowLogMax, kZstdWindowLogMax));
    }
}

void Close(LibraryStream* s) {
    switch (s->method) {
    case kMethodBzip2: BZ2_bzDecompressEnd(&s->bz); break;
    case kMethodXz: lzma_end(&s->xz); break;
    default: ZSTD_freeDStream(s->zs); break;
    }
}

Step Run(LibraryStream* s, const uint8_t* in, size_t inLen, size_t* used, uint8_t* out, size_t outCap, size_t* made) {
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
        return r == LZMA_STREAM_END ? kStepEnd : r == LZMA_OK ? kStepMore : kStepBad;
    }
    default: {
        ZSTD_inBuffer i = {in, inLen, 0};
        ZSTD_outBuffer o = {out, outCap, 0};
        size_t r = ZSTD_decompressStream(s->zs, &o, &i);
        *used = i.pos;
        *made = o.pos;
        // 0: the frame is decoded and flushed whole.
        return ZSTD_isError(r) ? kStepBad : r == 0 ? kStepEnd : kStepMore;
    }
    }
}

int32_t TakesMethod(uint32_t method) {
    return method == kMethodBzip2 || method == kMethodXz || method == kMethodZstandard;
}

int32_t DecodeEntry(uint32_t method, uint32_t size) {
    (void)size;   // the output port bounds the output by it
    LibraryStream s;
    s.method = method;
    uint8_t* out = (uint8_t*)OsAlloc(kOutputChunk);
    if (!out || !Open(&s)) {
        OsFree(out);
        return 0;
    }
    const uint8_t* next = InputCursor();
    const uint8_t* end = InputDirectEnd();
    // in/inLen: the bytes not yet given to the library, either the cursor's
    // run (fromCursor) or the one byte a refill delivered.
    const uint8_t* in = next;
    size_t inLen = 0;
    bool fromCursor = true;
    uint8_t refilled;
    size_t made = 0;
    Step step = kStepMore;
    while (step == kStepMore) {
        // New input only when the library has taken all it was given and
        // left room in its output: it needs more, the stream has not ended.
        if (inLen == 0 && made < kOutputChunk) {
            if (next < end) {
                in = next;
                inLen = (size_t)(end - next);
                fromCursor = true;
            } else {
                uint16_t slot;
                int32_t b = TakeInputByte(next, &slot);
                next = InputCursor();
                end = InputDirectEnd();
                if (b < 0) break;   // the source ran dry (or a stop): cut short
                refilled = (uint8_t)b;
                in = &refilled;
                inLen = 1;
                fromCursor = false;
            }
        }
        size_t used = 0;
        step = Run(&s, in, inLen, &used, out, kOutputChunk, &made);
        in += used;
        inLen -= used;
        if (fromCursor) next += used;
        if (made) {
            CommitInput(next);
            int32_t ok = WriteEntryOutput(out, (uint32_t)made);
            next = InputCursor();
            end = InputDirectEnd();
            if (!ok || ctx.cancelFlag) step = kStepBad;
        }
    }
    CommitInput(next);
    Close(&s);
    OsFree(out);
    // A stream that took any of the source's trailing zeros was cut short.
    return step == kStepEnd && (int64_t)ctx.inDelivered <= (int64_t)ctx.inLimit && !ctx.cancelFlag;
}

}  // namespace

void UseLibraryMethods() {
    libraryMethods.takes = TakesMethod;
    libraryMethods.decode = DecodeEntry;
}
