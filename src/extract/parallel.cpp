// Decoding workers (extract.h): entries decoded and written on threads of
// their own while the loop makes the next files, taken back in archive order.
//
// A worker runs the entry writer (WriteEntry) on its own record (ctx is one
// per thread natively, base/context.h), reading the archive through a
// handle of its own and writing the file the loop made; it touches no other
// state of the program and reports nothing. Everything the user sees, every
// call by name and every close happen on the loop's thread, when the entry
// is taken back.
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os.h"

#if !defined(_WIN32)

namespace {
enum {
    kWaitSlice = 20,             // ms between looks at a stop while a worker goes on
    kProgressStep = 32768
};

struct DecodeJob {
    char path[kPathSize];        // the entry's file, or folder
    OsFile out;                  // its file, open; -1 for a folder, made already
    OsPos cdPos;                 // its central header, to go back to
    int32_t index;               // and its number
    uint16_t method, date, time;
    uint32_t utcTime;
    OsPos dataPos, length;       // its data in the archive
    OsSize size;                 // as its central header gives them
    uint32_t crc;
    // What the worker found
    int32_t good;                // written whole, its CRC-32 and size right
    OsSize output;               // bytes written
    uint32_t entryCrc;           // the running CRC-32 (the written-file check reads it)
};
DecodeJob jobs[kOsWorkQueue];
uint32_t handed, taken;          // handed - taken entries are out, oldest first
OsFile volumes[kOsWorkQueue];    // each worker's handle of the archive
int32_t workers;                 // running, with a handle each (0 until the first entry for them)
int32_t startFailed;             // they could not be started: the loop does every entry itself
int32_t destLen;                 // length of the destination in the paths
int32_t closeLater;              // the closers run: they close the files taken back
int32_t inLineUpTo = -1;
int32_t stopping;                // read by the workers (atomic)
// The open files by slot, for a signal handler: descriptor + 1, 0 for none
// (so that the record is right before the first run starts, zero-filled).
volatile int32_t filesOut[kOsWorkQueue];

void Decode(int32_t slot, int32_t worker) {
    DecodeJob& j = jobs[slot];
    ctx.onWorker = 1;
    ctx.cancelFlag = 0;
    ctx.stopReason = kStopNone;
    ctx.volHandle = volumes[worker];
    ctx.outHandle = j.out;
    EntryFailure failure = WriteEntry(ctx.volHandle, j.dataPos, j.method, j.length, kEncryptionNone, j.size);
    j.good = failure == kFailNone && !ctx.cancelFlag && ~ctx.entryCrc == j.crc;
    j.output = ctx.entryOutput;
    j.entryCrc = ctx.entryCrc;
    ctx.outHandle = -1;
}

// Deletes an entry's file by name from within its held folders, as the loop
// deletes a failed entry's.
void DeleteDecoded(const char* path) {
    char p[kPathSize];
    TextCopy(p, path, kPathSize);
    if (CreateParentFolders(p, destLen)) OsDeleteFile(p);
}

// Stops the workers' entries that are out and undoes them, newest included.
void AbandonDecoded() {
    if (handed == taken) return;
    __atomic_store_n(&stopping, 1, __ATOMIC_RELAXED);
    for (; taken != handed; taken++) {
        uint32_t slot = taken % kOsWorkQueue;
        DecodeJob& j = jobs[slot];
        if (j.out < 0) continue;
        while (!OsWaitWork((int32_t)slot, kWaitSlice)) {
        }
        filesOut[slot] = 0;
        OsClose(j.out);
        DeleteDecoded(j.path);
    }
    __atomic_store_n(&stopping, 0, __ATOMIC_RELAXED);
}

// A good entry taken back: reported as the loop reports its own, closed
// with its time, counted. A close that fails is reported as the closers'.
void FinishDecoded(uint32_t slot) {
    DecodeJob& j = jobs[slot];
    TextCopy(ctx.entryPath, j.path, kPathSize);
    ReportEntryStarted(ctx.entryPath);
    char status[kStatusSize];
    TextFormat(status, kStatusSize, WizardTexts[kTextExtracting], ctx.entryPath);
    SendProgress(Permille(ctx.bytesWritten, ctx.totalSize), status);
    if (j.out < 0) return;
    // In the steps of the loop's own writes (a window of Deflate output), so
    // that the bar shows the entry's share as it does for the loop's entries.
    for (OsSize left = j.output, step; left; left -= step) {
        step = left < (OsSize)kProgressStep ? left : (OsSize)kProgressStep;
        ReportOutputProgress((int32_t)step);
    }
    ctx.outHandle = j.out;
    ctx.entryCrc = j.entryCrc;
    ctx.entryOutput = j.output;
    filesOut[slot] = 0;
    if (closeLater) {
        // Counted now; the closers take it back if its close fails.
        CloseLater(ctx.entryPath, j.date, j.time, j.utcTime);
        ctx.filesExtracted++;
        return;
    }
    if (CloseEntryFile(1, j.date, j.time, j.utcTime)) {
        ctx.filesExtracted++;
        return;
    }
    char path[kPathSize];
    TextCopy(path, j.path, kPathSize);
    if (CreateParentFolders(path, destLen)) ReportFailedClose(path);
}
}  // namespace

int32_t StartDecoders(int32_t baseLen, int32_t closers) {
    destLen = baseLen;
    closeLater = closers;
    inLineUpTo = -1;
    handed = taken = 0;
    startFailed = 0;
    return 1;
}

int32_t DecodersReady() {
    if (workers > 0 || startFailed) return workers > 0;
    int32_t threads = ctx.decodeThreads < kOsWorkQueue / 2 ? ctx.decodeThreads : kOsWorkQueue / 2;
    int32_t running = OsStartWorkers(threads, Decode);
    while (workers < running && (volumes[workers] = OsOpenRead(ctx.selfPath)) >= 0) workers++;
    // Every worker that runs may take an entry.
    if (workers == running && running > 0) return 1;
    while (workers > 0) OsClose(volumes[--workers]);
    startFailed = 1;
    return 0;
}

int32_t DecodersFull() { return handed - taken == kOsWorkQueue; }

void HandOverDecode(const char* path, OsFile out, const EntryHeader* info, uint32_t utcTime, OsPos dataPos,
                    OsPos cdPos, int32_t index) {
    uint32_t slot = handed++ % kOsWorkQueue;
    DecodeJob& j = jobs[slot];
    TextCopy(j.path, path, kPathSize);
    j.out = out;
    j.cdPos = cdPos;
    j.index = index;
    j.method = (uint16_t)info->method;
    j.date = (uint16_t)info->date;
    j.time = (uint16_t)info->time;
    j.utcTime = utcTime;
    j.dataPos = dataPos;
    j.length = (OsPos)info->compSize;
    j.size = info->size;
    j.crc = info->crc;
    j.good = out < 0;
    filesOut[slot] = out >= 0 ? out + 1 : 0;
    if (out >= 0) OsPostWork((int32_t)slot);
}

int32_t TakeDecodedBack(int32_t how, OsPos* cdPos, int32_t* index) {
    while (taken != handed) {
        uint32_t slot = taken % kOsWorkQueue;
        DecodeJob& j = jobs[slot];
        if (j.out >= 0 && !OsWaitWork((int32_t)slot, how == kTakeDone ? 0 : kWaitSlice)) {
            if (how == kTakeDone) return 0;
            // A Ctrl-C or the window's Cancel while the worker goes on.
            PumpMessages();
            if (ctx.cancelFlag) {
                AbandonDecoded();
                return 0;
            }
            continue;
        }
        if (!j.good) {
            // The loop does it again itself, with its error box; what came
            // after it is done again in its turn.
            *cdPos = j.cdPos;
            *index = j.index;
            inLineUpTo = j.index;
            AbandonDecoded();
            return 1;
        }
        taken++;
        FinishDecoded(slot);
        if (ctx.cancelFlag) {
            AbandonDecoded();
            return 0;
        }
        if (how == kTakeOldest) return 0;
    }
    return 0;
}

int32_t DecodeInLineUpTo() { return inLineUpTo; }

void EndDecoders() {
    AbandonDecoded();
    while (workers > 0) OsClose(volumes[--workers]);
}

int32_t DecodingStopped() { return __atomic_load_n(&stopping, __ATOMIC_RELAXED); }

int32_t DecodedFileAt(int32_t i) { return filesOut[i] - 1; }

#endif
