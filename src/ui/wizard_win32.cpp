// The wizard window: its window procedure with the page state machine, the
// keys and commands, the two private messages of the extraction, and the
// queue drain that keeps the window alive while the extraction runs inside
// the Next handler.
#include "ui/wizard_win32.h"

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
        if (TakeWizardInput(&msg)) continue;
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

// After a stop the window goes; the user is told what is left where (a quit
// from the system needs no word).
void TellStopped(HWND hwnd) {
    if (quitPending) return;
    char text[kPathSize + 200];
    TextCopy(text, "The extraction was stopped.  ", sizeof text);
    char where[kPathSize + 80];
    DescribeExtracted(where, sizeof where);
    TextAppend(text, where, sizeof text);
    TextAppend(text, " and are left there.", sizeof text);
    ShowMessage(hwnd, text, WizardTexts[kTextCanceled] + 1, MB_OK | MB_ICONINFORMATION);
}

// The folder box's text, when it fits a path: a longer one is refused with a
// message, never cut (a cut one would name another folder). 0 then, with the
// box focused again.
int32_t DestinationFits(HWND hwnd) {
    if (GetWindowTextLengthW((HWND)ctx.hwndDestEdit) <= kPathChars) return 1;
    char text[120];
    TextFormatNumber(text, sizeof text,
                     "A path may have at most %d characters.",
                     kPathChars);
    ShowMessage(hwnd, text, WizardTexts[kTextDestinationTitle], MB_ICONERROR | MB_OK);
    FocusDestination();
    return 0;
}

// The destination page's Next: the folder check, then the extraction.
void NextOnDestination(HWND hwnd) {
    if (!DestinationFits(hwnd)) return;
    GetTextOf((HWND)ctx.hwndDestEdit, ctx.destDir, kPathSize);
    char text[kPathSize + 120];
    if (OsGetAttributes(ctx.destDir) == -1) {
        TextFormat(text, sizeof text, "The folder %s does not exist.  Would you like to create it?", ctx.destDir);
        if (ShowMessage(hwnd, text, WizardTexts[kTextDestinationTitle], MB_YESNO) == IDNO) {
            FocusDestination();
            return;
        }
    }
    if (!CreateFolderTree(ctx.destDir) && !IsExistingFolder(ctx.destDir)) {
        ShowFolderFailure(hwnd);
        FocusDestination();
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
    if (ctx.cancelFlag || RepostPendingQuit()) {
        TellStopped(hwnd);
        DestroyWindow(hwnd);
    }
}

void Browse(HWND hwnd) {
    if (!BrowseForFolder(hwnd, L"Select Destination Folder", (HWND)ctx.hwndDestEdit)) return;
    FocusDestination();
}

// IDCANCEL is Escape and the close request (Alt+F4, the close box, the
// system menu): Cancel where there is one, with its question during an
// extraction; on the completion page it closes without opening the
// configured file, which only Finish does.
LRESULT OnCommand(HWND hwnd, WPARAM command, LPARAM lParam) {
    // While an extraction runs (on the progress page, or from the fall-back
    // window's destination page) only Cancel counts, through the abort
    // prompt: Next, Back and Enter would start the page's work again over
    // the running one.
    if (extractionRunning) {
        if ((command == IDC_WIZ_CANCEL || command == IDCANCEL) && !ctx.cancelFlag && AskAbort() == 1)
            ctx.cancelFlag = 1;
        return 0;
    }
    // The whole wParam is compared: only a click (notification code 0) matches.
    switch (command) {
    case IDC_WIZ_BACK:
        if (ctx.wizardState == PageDestination && DestinationFits(hwnd)) {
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
    case IDCANCEL:
        DestroyWindow(hwnd);
        return 0;
    case IDC_WIZ_BROWSE:
        Browse(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, WM_COMMAND, command, lParam);
}

// The command of Enter on a page: the page's default button.
WPARAM DefaultCommand() {
    if (ctx.wizardState == PageWelcome || ctx.wizardState == PageDestination) return IDC_WIZ_NEXT;
    return ctx.wizardState == PageComplete ? IDC_WIZ_CANCEL : 0;
}

// Keys that reach the window itself (the focus on no control).
LRESULT OnKeyDown(HWND hwnd, WPARAM key) {
    WPARAM command = key == VK_RETURN ? DefaultCommand() : key == VK_ESCAPE ? IDCANCEL : 0;
    return command ? SendMessageW(hwnd, WM_COMMAND, command, 0) : 0;
}

// The control the keyboard focus goes back to when the window is active again.
HWND savedFocus = NULL;

void OnActivate(HWND hwnd, WPARAM state) {
    HWND focus = GetFocus();
    if (LOWORD(state) == WA_INACTIVE) {
        if (focus && IsChild(hwnd, focus)) savedFocus = focus;
        return;
    }
    if (savedFocus && IsChild(hwnd, savedFocus)) SetFocus(savedFocus);
}

void OnCreate(HWND hwnd) {
    RECT window, client;
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    MoveWindow(hwnd, 0, 0, (window.right - window.left) - client.right + ScaledPixels(kClientWidth),
               (window.bottom - window.top) - client.bottom + ScaledPixels(kClientHeight) + ctx.titleExtra, FALSE);
    CenterWindow(hwnd);
    ShowWindow(hwnd, SW_SHOW);
}

void OnPaint(HWND hwnd) {
    if (!GetUpdateRect(hwnd, NULL, TRUE)) return;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    PaintPage(dc);
    EndPaint(hwnd, &ps);
}

void OnProgress(WPARAM permille, LPARAM text) {
    // Only the progress page has a bar and a status line; otherwise the value
    // is just kept.
    bool onPage = ctx.wizardState == PageProgress;
    if ((int32_t)permille != ctx.progressPermille) {
        int32_t shown = ctx.progressPermille / 10;
        ctx.progressPermille = (int32_t)permille;
        if (onPage) {
            // The bar's text is its value where it is a text, in whole per cent.
            if (ctx.progressPermille / 10 != shown) {
                char percent[16];
                TextFormatNumber(percent, sizeof percent, "%d%", ctx.progressPermille / 10);
                SetTextOf((HWND)ctx.hwndProgressBar, percent);
            }
            ShowProgress();
        }
    }
    if (text && onPage) SetTextOf((HWND)ctx.hwndText, (const char*)text);
}

}  // namespace

LRESULT CALLBACK WizardWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
#ifdef SFX_TEXT_PROBE
    if (message == WM_SFX_TEXT_PROBE) return ProbeTextExtent((HWND)wParam, lParam);
#endif
    switch (message) {
    case WM_CREATE:
        OnCreate(hwnd);
        return 1;
    case WM_SYSCOLORCHANGE:
        // The class brush and the controls take the system colours as they
        // paint; the page is painted afresh in the new ones. The system's
        // progress control takes them from this message, which only
        // top-level windows get.
        InvalidateRect(hwnd, NULL, TRUE);
        if (ctx.wizardState == PageProgress) {
            SendMessageW((HWND)ctx.hwndProgressBar, message, wParam, lParam);
            InvalidateRect((HWND)ctx.hwndProgressBar, NULL, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        OnActivate(hwnd, wParam);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        // Asks as Cancel does; during an extraction the Next handler destroys
        // the window once ExtractAll has returned.
        OnCommand(hwnd, IDCANCEL, 0);
        return 0;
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

// A text whose first letter of a strong direction is Hebrew, Arabic, Syriac,
// Thaana or N'Ko (U+0590..U+08FF, and their presentation forms) is written
// right to left.
int32_t IsRightToLeft(const char* text) {
    WCHAR wide[kWelcomeTextSize];
    OsWiden(text, wide, kWelcomeTextSize);
    for (const WCHAR* p = wide; *p; p++) {
        WCHAR c = *p;
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) return 1;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x00C0 && c < 0x0590)) return 0;
    }
    return 0;
}

HWND CreateWizardWindow() {
    // The layout follows the title's lines, measured in the title font
    // across the page.
    HDC dc = GetDC(NULL);
    HGDIOBJ previous = SelectObject(dc, (HGDIOBJ)ctx.titleFont);
    WCHAR title[kTitleSize];
    int length = WidenShown(ctx.cfgTitle, title, kTitleSize);
    RECT r = {0, 0, ScaledPixels(418), 0};
    DrawTextW(dc, title, length, &r, DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(NULL, dc);
    ctx.titleExtra = r.bottom > ctx.titleTextHeight ? r.bottom - ctx.titleTextHeight : 0;
    ctx.rightToLeft = IsRightToLeft(ctx.cfgTitle[0] ? ctx.cfgTitle : ctx.cfgWelcomeText);
    // Created hidden and tiny; WM_CREATE gives it its real size, centres and
    // shows it. The caption (the taskbar's and Alt+Tab's text too) is the
    // configured title.
    WCHAR name[kTitleSize];
    OsWiden(CompletionTexts[kTextProgramTitle], name, kTitleSize);
    ctx.hwndMain = CreateWindowExW(ctx.rightToLeft ? WS_EX_LAYOUTRTL : 0, name, length ? title : name,
                                   WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0, 10, 10, NULL, NULL,
                                   (HINSTANCE)ctx.hInstance, NULL);
    return (HWND)ctx.hwndMain;
}

int32_t TakeWizardInput(MSG* msg) {
    HWND main = (HWND)ctx.hwndMain;
    if (!main || (msg->hwnd != main && !IsChild(main, msg->hwnd))) return 0;
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        // Enter presses the button that has the focus, else the page's
        // default one; Escape is Cancel wherever the focus is.
        WPARAM command = IDCANCEL;
        if (msg->wParam == VK_RETURN) {
            HWND focus = GetFocus();
            command = (focus && IsChild(main, focus) && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON))
                          ? (WPARAM)GetDlgCtrlID(focus)
                          : DefaultCommand();
        }
        if (command) SendMessageW(main, WM_COMMAND, command, 0);
        return 1;
    }
    // A multi-line box asks for every key (DLGC_WANTALLKEYS), Tab too: the
    // read-only welcome text would keep the focus for ever. It stands
    // between Cancel and Next in the welcome page's tab order.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && GetFocus() == (HWND)ctx.hwndText) {
        SetFocus((HWND)(GetKeyState(VK_SHIFT) < 0 ? ctx.hwndCancel : ctx.hwndNext));
        return 1;
    }
    // Tab and Shift+Tab through the controls, the arrow keys among the
    // buttons, Alt+letter, Space on a button.
    return IsDialogMessageW(main, msg);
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


