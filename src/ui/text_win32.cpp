// The program's UTF-8 texts on the screen: window texts and message boxes go
// through the wide API, so that every character shows whatever the user's
// code page.
#include "ui/wizard_win32.h"

void SetTextOf(HWND window, const char* text) {
    WCHAR wide[kWelcomeTextSize];
    OsWiden(text, wide, kWelcomeTextSize);
    SetWindowTextW(window, wide);
}

void GetTextOf(HWND window, char* out, int32_t capacity) {
    WCHAR wide[kDialogTextSize];
    if (!GetWindowTextW(window, wide, kDialogTextSize)) wide[0] = 0;
    OsNarrow(wide, out, capacity);
}

// Every box goes to the log; a silent run shows none and takes the answer
// that asks for nothing more: No, Cancel, OK.
int ShowMessage(HWND owner, const char* text, const char* caption, UINT style) {
    LogMessage(text);
    if (ctx.silent) {
        UINT buttons = style & MB_TYPEMASK;
        if (buttons == MB_YESNOCANCEL || buttons == MB_YESNO) return IDNO;
        return buttons == MB_OK ? IDOK : IDCANCEL;
    }
    WCHAR wideText[kDialogTextSize + kPathSize], wideCaption[kTitleSize];
    OsWiden(text, wideText, kDialogTextSize + kPathSize);
    OsWiden(caption, wideCaption, kTitleSize);
    return MessageBoxW(owner, wideText, wideCaption, style);
}
