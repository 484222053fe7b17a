// What the core asks of the user interface.
//
// The Win32 build implements these with the wizard window, its private
// messages and the modal prompts; native builds link a scripted
// implementation (tests) or a terminal one (sfx-extract). The core never
// includes a window-system header: it reaches the user only through here.
#ifndef SFX_BASE_UI_H
#define SFX_BASE_UI_H

#include <stdint.h>

#include "os/os.h"

enum {
    WM_SFX_PROGRESS = 1524,      // WM_USER + 500: wParam per mille, lParam status text or 0
    WM_SFX_DONE = 1525           // WM_USER + 501: wParam 1 all handled, 0 stopped
};

// Answers of the write-error box (the Win32 IDYES/IDNO/IDCANCEL values).
enum { kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// The two constant text tables of the wizard (texts.cpp), indexed by name.
enum WizardText {
    kTextWelcomeNext,            // welcome page: Next leads to the destination
    kTextDestinationNext,        // destination page: Next starts the extraction
    kTextDestinationTitle,
    kTextDestinationIntro,
    kTextDestinationHint1,       // two lines on choosing another folder
    kTextDestinationHint2,
    kTextProgressTitle,
    kTextProgressIntro,
    kTextCanceled,               // status line of a stopped extraction
    kTextExtracting,             // status line of an entry; %s = its path
    kTextWriteError,             // the error box for a file not made or written; %s = the path, WriteErrorReasons follows
    kTextErrorCaption,
    kTextDamagedError,           // the error box for data that fails its CRC-32 or size or does not decode; %s = the path
    kTextMethodError,            // the error box for a method the program lacks; %s = the path, the number follows
    kTextNameError,              // the error box for a path over the limit; %s = the path
    kTextReadError,              // the error box for headers that could not be read; %s = the path
    kTextMemoryError,            // the error box for an LZMA dictionary over its bound (kFailMemory); %s = the path
    kWizardTextCount
};
enum CompletionText {
    kTextProgramTitle,           // window title, window class and message box caption
    kTextCompleteTitle,
    kTextCompleteLine1,
    kTextCompleteLine2,
    kCompletionTextCount
};
// Why a file could not be made or written, each after a colon: by OsError
// (kOsErrorOther, kOsErrorExists: nothing more to say), then the two reasons
// the extraction itself gives in ctx.entryOsError when no call failed: a
// folder, or a link, stands where the file goes.
enum { kReasonFolderInPlace = kOsErrorDiskFull + 1, kReasonLinkInPlace, kWriteReasonCount };
extern const char* const WriteErrorReasons[];
extern const char* const WizardTexts[];
extern const char* const CompletionTexts[];

// Drains the thread's message queue without waiting. Called often (at every
// entry, every 10,000 bytes of output); the wizard drains at most once every
// 50 ms and lets the calls in between return at once.
void PumpMessages();

// The extraction takes up the entry at path ("folder\entry", as in ctx.entryPath:
// the entry name decoded to UTF-8 and cleaned of what Windows forbids). Called
// once for every attempt, a retried entry again, before the status text that
// names it goes to SendProgress. The wizard shows that text; front ends that
// keep a record of the run take the entry from here, never from the text.
void ReportEntryStarted(const char* path);
// SendMessageW(hwndMain, WM_SFX_PROGRESS, permille, text); text (UTF-8) may be null.
void SendProgress(int32_t permille, const char* text);
// SendMessageW(hwndMain, WM_SFX_DONE, ok, 0).
void SendDone(int32_t ok);

// The extraction's error box: text (UTF-8), caption WizardTexts[kTextErrorCaption]; the
// answers try again (kAnswerYes), skip the file (kAnswerNo) or stop (kAnswerCancel). The
// wizard also offers to skip every later failure, and then answers kAnswerNo itself.
int32_t ShowExtractionError(const char* text);

// An entry whose file was written, checked and handed to the closers
// (path: reported earlier, the run has gone on since) failed at its close:
// its file is gone and it counts as failed. text is the error box's text for
// it; the answers are those of the error box, but the entry cannot be tried
// again: kAnswerYes skips it as kAnswerNo does; kAnswerCancel stops the run.
int32_t ReportCloseFailure(const char* path, const char* text);

// The modal prompts. Cancel in the first three sets ctx.cancelFlag and returns 0.
int32_t AskInsertDisk(int32_t disk, int32_t driveIndex);
int32_t AskPartLocation(char* path, int32_t capacity, int32_t part);
// A file with the wanted part's number that belongs to another set (path,
// UTF-8): it is not used; the user is told before being asked again.
void ReportForeignVolume(const char* path);
int32_t AskPassword(const char* fileName, char* password, int32_t capacity);
int32_t AskAbort();              // 1 = really cancel
int32_t AskOverwrite();          // 0 Yes, 1 No, 2 Yes to All; names the file in ctx.entryPath

#endif
