// The entry writer: one archive entry into one output file, stored or deflated.
#include "extract/extract.h"
#include "app/text.h"
#include "container/container.h"
#include "decode/inflate.h"
#include "os/os.h"
#include "ui/ui.h"

enum { kPumpInterval = 10000 };

// Copies a stored entry in chunks of at most 5000 bytes, decrypting in place.
// Returns 0 when a write failed. A read failure sets cancelFlag (the archive
// cannot go on); a failed write only fails this entry.
static int32_t CopyStored() {
    int32_t copied = 0;
    while (ctx.inLimit > 0) {
        int32_t want = ctx.inLimit < kInBufferSize ? ctx.inLimit : kInBufferSize;
        int32_t n = ReadArchiveBytes(ctx.inBuffer, want);
        if (n <= 0) {
            ctx.cancelFlag = 1;
            return 1;
        }
        if (ctx.splitEntrySize) {
            // The read continued onto a continuation volume, which stores the
            // entry's whole data length. The entry's bytes on that volume are
            // left for the extraction loop, to find the next header; of this
            // chunk only the entry's own bytes are written (with no size
            // recorded, the chunk was read with the full 5000 bytes asked).
            ctx.splitRemainder = ctx.splitEntrySize - copied;
            ctx.inLimit = ctx.splitEntrySize - copied;
            ctx.splitEntrySize = 0;
            if (n > ctx.inLimit) n = ctx.inLimit > 0 ? ctx.inLimit : 0;
        }
        if (ctx.entryEncrypted) {
            for (int32_t i = 0; i < n; i++) {
                uint8_t plain = (uint8_t)(ctx.inBuffer[i] ^ KeyStreamByte());
                UpdateKeys(plain);
                ctx.inBuffer[i] = plain;
            }
        }
        // A write of 0 bytes would truncate the file with _lwrite.
        if (n > 0 && OsWrite(ctx.outHandle, ctx.inBuffer, n) != n) return 0;
        ctx.inLimit -= n;
        copied += n;
    }
    return 1;
}

int32_t WriteEntry(const char* path, OsFile volume, int32_t dataOffset, uint16_t method, int32_t size,
                   int32_t encrypted) {
    ctx.entryEncrypted = encrypted;
    char fsPath[kPathSize];
    TextCopy(fsPath, path, kPathSize);
    CreateParentFolders(fsPath);
    ctx.outHandle = OsCreate(fsPath);
    if (ctx.outHandle < 0) {
        ctx.knownParent[0] = 0;  // its folders are made again on a retry
        return 0;
    }
    int32_t ok = OsSeek(volume, dataOffset, kOsSeekSet) >= 0;
    ctx.inDelivered = 0;
    ctx.inLimit = ctx.sizeKnown ? size : kUnknownEntryLength;
    if (ok && method == 0) {
        ok = CopyStored();
    } else if (ok) {
        ctx.inFill = ctx.inPos = 0;
        ok = ctx.cancelFlag ? 0 : InflateEntry();
    }
    OsClose(ctx.outHandle);
    ctx.outHandle = -1;
    return ctx.cancelFlag ? 0 : ok;
}

void ReportOutputProgress(int32_t count) {
    if (count == 0) return;
    ctx.bytesWritten += count;
    if (ctx.totalSize != 0) {
        int32_t permille = ctx.totalSize > 1000000 ? ctx.bytesWritten / (ctx.totalSize / 1000)
                                                   : (int32_t)((int64_t)ctx.bytesWritten * 1000 / ctx.totalSize);
        SendProgress(permille, 0);
    }
    ctx.bytesSincePump += count;
    if (ctx.bytesSincePump > kPumpInterval) {
        PumpMessages();
        ctx.bytesSincePump = 0;
    }
}
