// The record of a run: the outcome of each entry, the log of /LOG=FILE and
// the exit code.
//
// The core names each entry as it takes it up (ReportEntryStarted); what became
// of it is learnt from the questions the run asks: the error box (failed), the
// overwrite question answered No (kept). An entry that is followed by the next
// one, or by the end of the run, without either was extracted.
#include "ui/wizard_win32.h"

#include "base/text.h"
#include "base/ui.h"
#include "os/os.h"

namespace {

enum Outcome { kNone, kExtracted, kKept, kFailed };

OsFile logFile;                  // 0 while no log is open (no file handle is 0)
char entryPath[kPathSize];       // the entry in hand; "" when none
int32_t entryOutcome = kNone;
char failureText[kDialogTextSize + kPathSize];
int32_t extracted = 0, kept = 0;
bool runDone = false;            // the extraction reached its end (SendDone(1))

void Write(const char* text) {
    if (logFile > 0) OsWrite(logFile, text, TextLength(text));
}

}  // namespace

// One line of the log: what, then the text (CR LF inside it becomes blanks,
// so that every line of the log is one record).
void LogLine(const char* what, const char* text) {
    if (logFile <= 0) return;
    Write(what);
    char one[2] = {0, 0};
    for (const char* p = text; *p; p++) {
        one[0] = (*p == '\r' || *p == '\n') ? ' ' : *p;
        Write(one);
    }
    Write("\r\n");
}

namespace {

void LogNumberLine(const char* format, int32_t number) {
    char line[80];
    TextFormatNumber(line, sizeof line, format, number);
    Write(line);
    Write("\r\n");
}

// Writes down the entry in hand with its outcome; a stopped run leaves the
// one it stopped at unfinished.
void CloseEntry() {
    if (!entryPath[0]) return;
    if (entryOutcome == kNone) entryOutcome = ctx.cancelFlag ? kFailed : kExtracted;
    if (entryOutcome == kExtracted) {
        extracted++;
        LogLine("extracted: ", entryPath);
    } else if (entryOutcome == kKept) {
        kept++;
        LogLine("kept (a file of that name exists): ", entryPath);
    } else {
        LogLine("not extracted: ", entryPath);
        if (failureText[0]) LogLine("  ", failureText);
        else if (ctx.cancelFlag) LogLine("  ", "the run stopped at this entry");
    }
    entryPath[0] = 0;
    failureText[0] = 0;
}

}  // namespace

int32_t OpenRunLog(const char* path) {
    OsFile file = OsCreate(path);
    if (file < 0) return 0;
    logFile = file;
    return 1;
}

void LogMessage(const char* text) { LogLine("message: ", text); }

void ReportEntryStarted(const char* path) {
    CloseEntry();
    TextCopy(entryPath, path, kPathSize);
    entryOutcome = kNone;
}

void NoteEntryFailed(const char* text) {
    entryOutcome = kFailed;
    TextCopy(failureText, text, sizeof failureText);
}

void NoteEntryKept() { entryOutcome = kKept; }

// The entry in hand is the last the core took up; the record of an earlier
// one is written already, and a line after it corrects it.
void NoteEntryFailedAtClose(const char* path, const char* text) {
    if (entryPath[0] && TextSame(entryPath, path)) {
        NoteEntryFailed(text);
        return;
    }
    extracted--;
    LogLine("not extracted: ", path);
    LogLine("  ", text);
}

void NoteRunDone() { runDone = true; }

int32_t RunExitCode() {
    if (ctx.cancelFlag || ctx.stopReason != kStopNone || !runDone) return kExitStopped;
    return ctx.failedEntries ? kExitEntriesFailed : kExitOk;
}

void FinishRunLog(int32_t exitCode) {
    CloseEntry();
    if (logFile <= 0) return;
    if (runDone || extracted || ctx.failedEntries) {
        char line[120];
        char a[14], b[14], c[14];
        TextDecimal(a, extracted);
        TextDecimal(b, kept);
        TextDecimal(c, ctx.failedEntries);
        TextFormat(line, sizeof line, "result: %s extracted, ", a);
        Write(line);
        TextFormat(line, sizeof line, "%s kept, ", b);
        Write(line);
        TextFormat(line, sizeof line, "%s failed", c);
        Write(line);
        Write(runDone && !ctx.cancelFlag ? "\r\n" : "; the run was stopped\r\n");
    }
    LogNumberLine("exit code: %d", exitCode);
    OsClose(logFile);
    logFile = 0;
}
