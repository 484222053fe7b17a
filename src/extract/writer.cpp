// The entry writer: one archive entry into one output file, stored, deflated,
// LZMA or by a library decoder.
// On failure ctx.entryFailure tells a write failure (kFailWrite) from damaged
// data (kFailDamaged).
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "decode/inflate.h"
#include "decode/lzma.h"
#include "extract/extract.h"
#include "os/os.h"

enum { kPumpInterval = 10000 };

#if !defined(_WIN32)
LibraryMethods libraryMethods;
#endif

// The output port (decode/inflate.h), for decoded and stored bytes alike, so
// that both move the progress and drain the message queue on one clock.
int32_t WriteEntryOutput(const uint8_t* bytes, uint32_t count) {
    // A write of 0 bytes would truncate the file with _lwrite.
    if (count == 0) return 1;
    if (count > ctx.outRoom) {
        ctx.entryFailure = kFailDamaged;
        return 0;
    }
    ctx.outRoom -= count;
    ReportOutputProgress((int32_t)count);
    ctx.entryCrc = Crc32Update(ctx.entryCrc, bytes, (int32_t)count);
    // Output past kOsPosMax (in the stub 2 GiB) cannot be placed.
    int32_t placed = count <= (OsSize)kOsPosMax - ctx.entryOutput;
    if (placed && OsWrite(ctx.outHandle, bytes, (int32_t)count) == (int32_t)count) {
        ctx.entryOutput += count;
        return 1;
    }
    ctx.entryOsError = placed ? OsLastError() : kOsErrorOther;
    ctx.entryFailure = kFailWrite;
    return 0;
}

// Copies a stored entry through the input source's chunks (at most 5000
// bytes, never more than the entry's bytes left) into the output port.
// Returns 0 when the output failed or a stop came in the port's queue drain.
// A read failure sets cancelFlag (the archive cannot go on); a failed write
// only fails this entry.
static int32_t CopyStored() {
    while (ctx.inDelivered < ctx.inLimit) {
        OsPos left = ctx.inLimit - ctx.inDelivered;
        if (!RefillInput(left < kInBufferSize ? (int32_t)left : kInBufferSize)) return 1;
        // After a size takeover only the entry's own bytes of the chunk are
        // written.
        OsPos rest = ctx.inLimit - ctx.inDelivered;
        int32_t n = rest > ctx.inFill ? ctx.inFill : rest < 0 ? 0 : (int32_t)rest;
        if (!WriteEntryOutput(ctx.inBuffer, (uint32_t)n)) return 0;
        ctx.inPos = n;
        ctx.inDelivered += n;
        if (ctx.cancelFlag) return 0;
    }
    return 1;
}

EntryFailure WriteEntry(OsFile volume, OsPos dataOffset, uint16_t method, OsPos length, int32_t encrypted,
                        OsSize declaredSize) {
    ctx.entryFailure = kFailNone;
    ctx.entryCrc = 0xFFFFFFFFu;
    ctx.outRoom = declaredSize;
    ctx.entryOutput = 0;
    int32_t ok = OsSeek(volume, dataOffset, kOsSeekSet) >= 0;
    BeginEntrySource(length, encrypted);
    if (ok && method == kMethodStored) {
        ok = CopyStored();
    } else if (ok && method == kMethodLzma) {
        // Without a declared size the stream must end in its end marker; with
        // one, a marker behind the data is taken as well (flag bit 1 says
        // only whether the writer put one there).
        ok = ctx.cancelFlag ? 0 : LzmaEntry(declaredSize, declaredSize == kUnknownOutputSize);
    } else if (ok && method != kMethodDeflate && LibraryTakes(method)) {
        ok = ctx.cancelFlag ? 0 : LibraryDecode(method, declaredSize);
    } else if (ok) {
        ok = ctx.cancelFlag ? 0 : InflateEntry(method == kMethodDeflate64);
    }
    // Fewer bytes than declared is damage as well.
    if (ok && declaredSize != kUnknownOutputSize && ctx.outRoom != 0) ok = 0;
    // An AES entry's data must match its authentication code: damaged data,
    // or a wrong password that passed the 2-byte verifier, fails here.
    if (kAesRead && encrypted == kEncryptionAes) {
        if (ok) ok = AesCodeMatches();
        TextWipe(&ctx.aes, sizeof ctx.aes);
    }
    // A failure that was no write failure lies in the data: a broken Deflate
    // stream or an entry cut short.
    if (!ok && ctx.entryFailure == kFailNone) ctx.entryFailure = kFailDamaged;
    return ctx.entryFailure;
}

int32_t CloseEntryFile(int32_t timed, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds) {
    // Through the handle: set by name, the file would be looked up and opened
    // again (under Wine a case-insensitive search of its folder).
    if (timed) OsSetHandleDosTime(ctx.outHandle, dosDate, dosTime, utcSeconds);
    int32_t closed = OsClose(ctx.outHandle);
    ctx.outHandle = -1;
    return closed;
}

// A whole of at most 1,000,000 is divided exactly, part * 1000 / whole, else
// part / (whole / 1000). The exact quotient is taken as (q * 1000 + r * 1000 /
// whole) from part = q * whole + r, which stays in 32 bits (r * 1000 < 10^9)
// and is the same number: a 64-bit division would bring in the compiler's
// division routine and its unwind table, 1 KiB of the stub. With 64-bit
// positions both are halved first until the whole fits in 32 bits (the share
// stays within a permille), and a part still past 32 bits is held at
// 2^31 - 1. Sizes are never negative; an outsized part wraps as a 64-bit
// quotient cut to 32 bits would.
int32_t Permille(OsPos part, OsPos whole) {
    for (; whole > 0x7FFFFFFF; whole >>= 1) part >>= 1;
    int32_t p = part > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)part, w = (int32_t)whole;
    if (w > 1000000) return p / (w / 1000);
    if (w <= 0) return 0;
    int32_t q = p / w, r = p % w;
    return (int32_t)((uint32_t)q * 1000u + (uint32_t)(r * 1000 / w));
}

void ReportOutputProgress(int32_t count) {
    if (count == 0) return;
    // A decoding worker's bytes are counted when its entry is taken back.
    if (OnDecodingWorker()) {
        if (DecodingStopped()) ctx.cancelFlag = 1;
        return;
    }
    // Saturating: past kOsPosMax of output the bar stays full, never wraps to 0.
    ctx.bytesWritten = count < kOsPosMax - ctx.bytesWritten ? ctx.bytesWritten + count : kOsPosMax;
    if (ctx.totalSize != 0) SendProgress(Permille(ctx.bytesWritten, ctx.totalSize), 0);
    ctx.bytesSincePump += count;
    if (ctx.bytesSincePump > kPumpInterval) {
        PumpMessages();
        ctx.bytesSincePump = 0;
    }
}
