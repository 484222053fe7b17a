// The program's UTF-8 texts on the screen: window texts and message boxes go
// through the wide API, so that every character shows whatever the user's
// code page.
#include "ui/wizard_win32.h"
#include "base/text.h"

int32_t WidenShown(const char* text, WCHAR* out, int32_t capacity) {
    int32_t n = OsWiden(text, out, capacity), grown = 0, keep = 0;
    // Each hidden character takes 7 units more; as many characters are kept
    // as fit with their shown forms.
    for (; keep < n; keep++) {
        int32_t more = TextIsHiddenFormat(out[keep]) ? kShownFormatChars - 1 : 0;
        if (keep + grown + more + 1 > capacity - 1) break;
        grown += more;
    }
    // From the end, so that nothing is overwritten before it is moved.
    out[keep + grown] = 0;
    for (int32_t i = keep - 1, to = keep + grown; i >= 0; i--) {
        WCHAR c = out[i];
        if (!TextIsHiddenFormat(c)) {
            out[--to] = c;
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        to -= kShownFormatChars;
        const WCHAR form[kShownFormatChars] = {'<', 'U', '+', (WCHAR)kHex[c >> 12], (WCHAR)kHex[(c >> 8) & 15],
                                              (WCHAR)kHex[(c >> 4) & 15], (WCHAR)kHex[c & 15], '>'};
        for (int32_t k = 0; k < kShownFormatChars; k++) out[to + k] = form[k];
    }
    return keep + grown;
}

void SetTextOf(HWND window, const char* text) {
    WCHAR wide[kWelcomeTextSize];
    WidenShown(text, wide, kWelcomeTextSize);
    SetWindowTextW(window, wide);
}

void SetEditTextOf(HWND window, const char* text) {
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
    WidenShown(text, wideText, kDialogTextSize + kPathSize);
    WidenShown(caption, wideCaption, kTitleSize);
    return MessageBoxW(owner, wideText, wideCaption, style);
}

void ShowFolderFailure(HWND owner) {
    char text[kPathSize + 120];
    TextFormat(text, sizeof text,
               "The self-extractor was unable to create the folder %s.  Please enter another folder name.",
               ctx.destDir);
    ShowMessage(owner, text, "Folder Creation Error", MB_ICONERROR | MB_OK);
}
