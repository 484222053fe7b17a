// The wizard window: its window procedure with the page state machine, the
// keys and commands, the two private messages of the extraction, and the
// queue drain that keeps the window alive while the extraction runs inside
// the Next handler.
#include "ui/wizard_win32.h"

#include <shlobj.h>

#include "base/text.h"
#include "extract/extract.h"
#include "os/os.h"
#include "resource.h"
#include "base/ui.h"

namespace {

// Set while ExtractAll runs inside a handler of this window. A close request
// then must not destroy the window under the running extraction.
bool extractionRunning = false;
// A quit message that PumpMessages took from the queue, to be posted again
// once the extraction has stopped.
bool quitPending = false;
WPARAM quitCode = 0;
// Under Wine every PeekMessage is a request to its server, and the decoder
// offers a drain after each window it writes (32 KiB): a drain asked for
// within kDrainIntervalMs of the last one is skipped. The progress messages
// reach the window procedure directly and draw the bar at once; painting and
// the user's input, Cancel among it, wait at most this long.
enum { kDrainIntervalMs = 50 };
DWORD lastDrain = 0;

void DrainQueue() {
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The program is being ended: stop the extraction, keep the quit
            // for the message loop that runs after it.
            quitPending = true;
            quitCode = msg.wParam;
            ctx.cancelFlag = 1;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Taken after the drain: a prompt opened from it may have been up long.
    lastDrain = GetTickCount();
}

void SwitchPage(int32_t state, void (*create)()) {
    ctx.wizardState = state;
    create();
    InvalidateRect((HWND)ctx.hwndMain, NULL, TRUE);
}

int32_t IsExistingFolder(const char* path) {
    int32_t attributes = OsGetAttributes(path);
    return attributes != -1 && (attributes & kAttrDirectory);
}

// The destination page's Next: the folder check, then the extraction.
void NextOnDestination(HWND hwnd) {
    GetTextOf((HWND)ctx.hwndDestEdit, ctx.destDir, kPathSize);
    char text[kPathSize + 120];
    if (OsGetAttributes(ctx.destDir) == -1) {
        TextFormat(text, sizeof text, "The folder %s does not exist.  Would you like to create it?", ctx.destDir);
        if (ShowMessage(hwnd, text, "Destination Folder", MB_YESNO) == IDNO) return;
    }
    if (!CreateFolderTree(ctx.destDir) && !IsExistingFolder(ctx.destDir)) {
        TextFormat(text, sizeof text,
                   "The self-extractor was unable to create the folder %s.  Please enter another folder name.",
                   ctx.destDir);
        ShowMessage(hwnd, text, "Folder Creation Error", MB_ICONERROR | MB_OK);
        return;
    }
    DestroyDestinationPage();
    if (ctx.cfgUnattended) {   // only the fall-back window of an unattended run
        RunUnattended();
        // A quit taken from the queue during the run ends the loop of the
        // fall-back window, as the window's end does.
        RepostPendingQuit();
        DestroyWindow(hwnd);
        return;
    }
    SwitchPage(PageProgress, CreateProgressPage);
    RunExtraction();
    if (ctx.cancelFlag || RepostPendingQuit()) DestroyWindow(hwnd);
}

void Browse(HWND hwnd) {
    // MAX_PATH units, as both calls expect.
    WCHAR folder[MAX_PATH];
    folder[0] = 0;
    BROWSEINFOW info = {};
    info.hwndOwner = hwnd;
    info.pszDisplayName = folder;
    info.lpszTitle = L"Select Destination Folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST items = SHBrowseForFolderW(&info);
    if (!items) return;
    if (SHGetPathFromIDListW(items, folder)) SetWindowTextW((HWND)ctx.hwndDestEdit, folder);
    ILFree(items);
}

LRESULT OnCommand(HWND hwnd, WPARAM command, LPARAM lParam) {
    // While an extraction runs (on the progress page, or from the fall-back
    // window's destination page) only Cancel counts, through the abort
    // prompt: Next, Back and Enter would start the page's work again over
    // the running one.
    if (extractionRunning) {
        if (command == IDC_WIZ_CANCEL && AskAbort() == 1) ctx.cancelFlag = 1;
        return 0;
    }
    // The whole wParam is compared: only a click (notification code 0) matches.
    switch (command) {
    case IDC_WIZ_BACK:
        if (ctx.wizardState == PageDestination) {
            DestroyDestinationPage();
            SwitchPage(PageWelcome, CreateWelcomePage);
        }
        return 0;
    case IDC_WIZ_NEXT:
        if (ctx.wizardState == PageWelcome) {
            DestroyWelcomePage();
            SwitchPage(PageDestination, CreateDestinationPage);
        } else if (ctx.wizardState == PageDestination) {
            NextOnDestination(hwnd);
        }
        return 0;
    case IDC_WIZ_CANCEL:
        if (ctx.wizardState == PageComplete) LaunchRunAfter(hwnd);
        DestroyWindow(hwnd);
        return 0;
    case IDC_WIZ_BROWSE:
        Browse(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, WM_COMMAND, command, lParam);
}

LRESULT OnKeyDown(HWND hwnd, WPARAM key) {
    WPARAM command = 0;
    if (key == VK_RETURN) {
        if (ctx.wizardState == PageWelcome || ctx.wizardState == PageDestination) command = IDC_WIZ_NEXT;
        else if (ctx.wizardState == PageComplete) command = IDC_WIZ_CANCEL;
    } else if (key == VK_ESCAPE) {
        command = IDC_WIZ_CANCEL;    // Cancel, or Finish on the completion page
    }
    return command ? SendMessageW(hwnd, WM_COMMAND, command, 0) : 0;
}

void OnCreate(HWND hwnd) {
    RECT window, client;
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    MoveWindow(hwnd, 0, 0, (window.right - window.left) - client.right + kClientWidth,
               (window.bottom - window.top) - client.bottom + kClientHeight, FALSE);
    CenterWindow(hwnd);
    ShowWindow(hwnd, SW_SHOW);
}

void OnPaint(HWND hwnd) {
    if (!GetUpdateRect(hwnd, NULL, TRUE)) return;
    static void (*const kPainters[4])(HDC) = {PaintWelcomePage, PaintDestinationPage, PaintProgressPage,
                                             PaintCompletePage};
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (ctx.wizardState >= 0 && ctx.wizardState < 4) kPainters[ctx.wizardState](dc);
    EndPaint(hwnd, &ps);
}

void OnProgress(WPARAM permille, LPARAM text) {
    // Only the progress page has a bar and a status line; otherwise the value
    // is just kept.
    bool onPage = ctx.wizardState == PageProgress;
    if ((int32_t)permille != ctx.progressPermille) {
        ctx.progressPermille = (int32_t)permille;
        if (onPage) PaintProgressBar();
    }
    if (text && onPage) SetTextOf((HWND)ctx.hwndText, (const char*)text);
}

}  // namespace

LRESULT CALLBACK WizardWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        OnCreate(hwnd);
        return 1;
    case WM_SYSCOLORCHANGE:
        return 1;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        // During an extraction a close request is a confirmed Cancel: the
        // Next handler destroys the window once ExtractAll has returned.
        if (extractionRunning) {
            ctx.cancelFlag = 1;
            return 0;
        }
        break;
    case WM_PAINT:
        OnPaint(hwnd);
        return 0;
    case WM_NCHITTEST: {
        LRESULT hit = DefWindowProcW(hwnd, message, wParam, lParam);
        // The sizing borders answer "nowhere": the size is fixed, the caption still moves.
        return (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) ? HTNOWHERE : hit;
    }
    case WM_KEYDOWN:
        return OnKeyDown(hwnd, wParam);
    case WM_COMMAND:
        return OnCommand(hwnd, wParam, lParam);
    case WM_SFX_PROGRESS:
        OnProgress(wParam, lParam);
        return 0;
    case WM_SFX_DONE:
        if (wParam) {
            // In the fall-back window of an unattended run there is no progress
            // page to take down; its handles would name windows long gone.
            if (ctx.wizardState == PageProgress) DestroyProgressPage();
            SwitchPage(PageComplete, CreateCompletePage);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CreateWizardWindow() {
    // Created hidden and tiny; WM_CREATE gives it its real size, centres and shows it.
    WCHAR name[kTitleSize];
    OsWiden(CompletionTexts[0], name, kTitleSize);
    ctx.hwndMain = CreateWindowExW(0, name, name, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0, 10,
                                   10, NULL, NULL, (HINSTANCE)ctx.hInstance, NULL);
    return (HWND)ctx.hwndMain;
}

void RunExtraction() {
    bool outer = !extractionRunning;
    extractionRunning = true;
    DrainQueue();              // paint what is shown before the work begins
    ExtractAll();
    // A stop for the archive's sake would otherwise close the window without
    // a word, and end an unattended run as a finished one does; the user's
    // own stops need none.
    if (ctx.stopReason == kStopDamagedArchive || ctx.stopReason == kStopReadFailed)
        ShowMessage((HWND)ctx.hwndMain, "The archive is damaged or unreadable.", WizardTexts[kTextErrorCaption],
                    MB_OK | MB_ICONERROR);
    if (outer) extractionRunning = false;
}

int32_t RepostPendingQuit() {
    if (!quitPending) return 0;
    quitPending = false;
    PostQuitMessage((int)quitCode);
    return 1;
}

void PumpMessages() {
    if (GetTickCount() - lastDrain >= kDrainIntervalMs) DrainQueue();
}

void SendProgress(int32_t permille, const char* text) {
    if (ctx.hwndMain) SendMessageW((HWND)ctx.hwndMain, WM_SFX_PROGRESS, (WPARAM)permille, (LPARAM)text);
}

void SendDone(int32_t ok) {
    if (ok) NoteRunDone();
    if (ctx.hwndMain) SendMessageW((HWND)ctx.hwndMain, WM_SFX_DONE, (WPARAM)ok, 0);
}

int32_t ShowExtractionError(const char* text) {
    NoteEntryFailed(text);
    int answer = ShowMessage((HWND)ctx.hwndMain, text, WizardTexts[11],
                             MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_TASKMODAL);
    if (answer == IDYES) return kAnswerYes;
    if (answer == IDNO) return kAnswerNo;
    return kAnswerCancel;
}
