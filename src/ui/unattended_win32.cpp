// Extraction without the wizard, its fall-back destination window, and the
// opening of the configured file after extraction.
#include "ui/wizard_win32.h"

#include <shellapi.h>

#include "base/text.h"
#include "extract/extract.h"
#include "os/os.h"
#include "base/ui.h"

namespace {

// The exit code of the program of installer mode (-1: it could not be run),
// once programRan is set.
bool programRan;
int32_t programExit;

// The destination page alone, without Back: the user can name another folder
// or cancel. Its Next calls RunUnattended again (cfgUnattended is set).
// A silent run shows neither: it stops.
void RunFallbackWindow() {
    ShowFolderFailure(NULL);
    if (ctx.silent) {
        StopExtraction(kStopUserCancel);
        return;
    }
    if (!CreateWizardWindow()) return;
    ctx.wizardState = PageDestination;
    CreateDestinationPage();
    // WS_CHILD alone: neither drawn nor reachable, since no welcome page was shown.
    SetWindowLongW((HWND)ctx.hwndBack, GWL_STYLE, WS_CHILD);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (TakeWizardInput(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

void RunUnattended() {
    // Looked at after the attempt: a folder given with a backslash at its end
    // is made by the step for its parent, and the last step then fails.
    int32_t ready = CreateFolderTree(ctx.destDir);
    int32_t attributes = OsGetAttributes(ctx.destDir);
    ready = ready || (attributes != -1 && (attributes & kAttrDirectory));
    if (!ready) {
        RunFallbackWindow();
        return;
    }
    RunExtraction();           // drains the queue first
    if (ctx.cfgRunAndWait) {
        programExit = RunInstaller();
        programRan = true;
    }
    else LaunchRunAfter(NULL);
}

int32_t UnattendedExitCode() {
    int32_t code = RunExitCode();
    if (code != kExitOk || !ctx.cfgRunAndWait) return code;
    return programRan && programExit >= 0 ? programExit : kExitStopped;
}

void LaunchRunAfter(HWND owner) {
    // Never from a folder left half-extracted: not after a stop, nor when an
    // entry failed.
    if (!ctx.cfgRunAfter[0] || ctx.cancelFlag || ctx.failedEntries) return;
    // The current folder (its drive included) is restored afterwards.
    char saved[kPathSize];
    int32_t haveSaved = OsGetCurrentDir(saved, sizeof saved);
    char c = ctx.destDir[0];
    if (c < 'A' || c > 'Z') c = (char)(c - 32);
    int32_t drive = c - 64;    // 1 for A:
    if (drive >= 1 && drive <= 26) {
        // Changing to "X:" makes X the current drive, at its own current folder.
        char root[3] = {c, ':', 0};
        OsSetCurrentDir(root);
    }
    // A bare or relative name in cfgRunAfter is found in the destination folder.
    OsSetCurrentDir(ctx.destDir);
    WCHAR file[kRunAfterSize], folder[kPathSize];
    OsWiden(ctx.cfgRunAfter, file, kRunAfterSize);
    OsWiden(ctx.destDir, folder, kPathSize);
    ShellExecuteW(owner, L"open", file, L"", folder, SW_SHOWNORMAL);
    if (haveSaved) OsSetCurrentDir(saved);
}
