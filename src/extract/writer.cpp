// The entry writer: one archive entry into one output file, stored or deflated.
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "decode/inflate.h"
#include "extract/extract.h"
#include "os/os.h"

enum { kPumpInterval = 10000 };

// Copies a stored entry through the input source's chunks (at most 5000
// bytes, never more than the entry's bytes left). Returns 0 when a write
// failed. A read failure sets cancelFlag (the archive cannot go on); a failed
// write only fails this entry.
static int32_t CopyStored() {
    while (ctx.inDelivered < ctx.inLimit) {
        int32_t left = ctx.inLimit - ctx.inDelivered;
        if (!RefillInput(left < kInBufferSize ? left : kInBufferSize)) return 1;
        // After a size takeover only the entry's own bytes of the chunk are
        // written.
        int32_t n = ctx.inLimit - ctx.inDelivered;
        if (n > ctx.inFill) n = ctx.inFill;
        if (n < 0) n = 0;
        // A write of 0 bytes would truncate the file with _lwrite.
        if (n > 0 && OsWrite(ctx.outHandle, ctx.inBuffer, n) != n) return 0;
        ctx.inPos = n;
        ctx.inDelivered += n;
    }
    return 1;
}

int32_t WriteEntry(const char* path, OsFile volume, int32_t dataOffset, uint16_t method, int32_t size,
                   int32_t encrypted) {
    // The name is UTF-8 already; CreateParentFolders cuts the copy at each separator.
    char fsPath[kPathSize];
    TextCopy(fsPath, path, kPathSize);
    CreateParentFolders(fsPath);
    ctx.outHandle = OsCreate(fsPath);
    if (ctx.outHandle < 0) {
        ctx.knownParent[0] = 0;  // its folders are made again on a retry
        return 0;
    }
    int32_t ok = OsSeek(volume, dataOffset, kOsSeekSet) >= 0;
    BeginEntrySource(ctx.sizeKnown ? size : kUnknownEntryLength, encrypted);
    if (ok && method == kMethodStored) {
        ok = CopyStored();
    } else if (ok) {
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
