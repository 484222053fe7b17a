// Files closed off the extraction's thread: a written and checked file goes
// to the OS layer's closers (OsCloseLater), which set its time and close it
// while the loop writes the next files; the results come back in the order
// the files went, and a failed close fails its entry here.
#include "base/text.h"
#include "base/ui.h"
#include "extract/extract.h"
#include "os/os.h"

namespace {
// The paths of the files handed over, by their number modulo the queue;
// handed - taken of them are out.
char pendingPaths[kOsCloseQueue][kPathSize];
uint32_t handed, taken;
}  // namespace

void CloseLater(const char* path, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds) {
    if (handed - taken == kOsCloseQueue) TakeClosesBack(kTakeOldest);
    TextCopy(pendingPaths[handed++ & (kOsCloseQueue - 1)], path, kPathSize);
    OsCloseLater(ctx.outHandle, dosDate, dosTime, utcSeconds);
    ctx.outHandle = -1;
}

void TakeClosesBack(int32_t how) {
    while (handed != taken) {
        int32_t closed = OsTakeClosed(how != kTakeDone);
        if (closed < 0) return;
        const char* path = pendingPaths[taken++ & (kOsCloseQueue - 1)];
        if (!closed) {
            ctx.filesExtracted--;
            ReportFailedClose(path);
        }
        if (how == kTakeOldest) return;
    }
}

void ReportFailedClose(const char* path) {
    // What the system may have lost at the close is no file to leave
    // looking complete.
    OsDeleteFile(path);
    ctx.failedEntries++;
    char text[kStatusSize];
    TextFormat(text, sizeof text, WizardTexts[kTextWriteError], path);
    if (!ctx.cancelFlag && ReportCloseFailure(path, text) == kAnswerCancel) StopExtraction(kStopUserCancel);
}
