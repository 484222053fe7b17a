// The four wizard pages: their controls, their drawing, the archive summary's
// number format, the progress bar and window centring.
//
// Each page is a table of controls walked by one routine. Positions are pixels
// of the 430 x 200 client area; a few vertical measures follow the heights of
// the two fonts (tH = titleTextHeight, bH = bodyTextHeight), so a coordinate is
// base + tCoef * tH + bCoef * bH.
#include "ui/wizard_win32.h"

#include "base/text.h"
#include "resource.h"
#include "base/ui.h"

namespace {

// Each field as small as its values allow: the tables are 12 rows of the
// stub's constant data.
struct Measure {
    int16_t base;
    int8_t tCoef, bCoef;
};

// Window classes of the controls (ControlSpec::classIndex).
enum { kClassButton, kClassEdit, kClassStatic };
const WCHAR* const kClassNames[] = {L"BUTTON", L"EDIT", L"STATIC"};

struct ControlSpec {
    uint8_t classIndex;
    bool bodyFont;
    uint16_t exStyle;            // the extended styles used lie in the low word
    const char* text;            // UTF-8
    DWORD style;
    Measure x, y, width, height;
    uint16_t id;
    UiHandle* handle;
};

#define FIXED(v) {v, 0, 0}
const DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

const ControlSpec kWelcomeControls[] = {
    {kClassButton, true, 0, "Next >", kButton | BS_DEFPUSHBUTTON, FIXED(210), FIXED(170), FIXED(100), FIXED(22),
     IDC_WIZ_NEXT, &ctx.hwndNext},
    {kClassButton, true, 0, "Cancel", kButton, FIXED(320), FIXED(170), FIXED(100), FIXED(22), IDC_WIZ_CANCEL,
     &ctx.hwndCancel},
    // Bottom edge at 146 - 2 bH, four pixels above the line drawn over the summary.
    {kClassEdit, true, WS_EX_CLIENTEDGE, ctx.cfgWelcomeText,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, FIXED(10),
     {15, 1, 0}, FIXED(410), {131, -1, -2}, IDC_WIZ_TEXT, &ctx.hwndText},
};

const ControlSpec kDestinationControls[] = {
    {kClassButton, true, 0, "< Back", kButton, FIXED(100), FIXED(170), FIXED(100), FIXED(22), IDC_WIZ_BACK,
     &ctx.hwndBack},
    {kClassButton, true, 0, "Next >", kButton | BS_DEFPUSHBUTTON, FIXED(210), FIXED(170), FIXED(100), FIXED(22),
     IDC_WIZ_NEXT, &ctx.hwndNext},
    {kClassButton, true, 0, "Cancel", kButton, FIXED(320), FIXED(170), FIXED(100), FIXED(22), IDC_WIZ_CANCEL,
     &ctx.hwndCancel},
    // No ES_AUTOHSCROLL and no WS_TABSTOP: typing stops at the visible width.
    {kClassEdit, true, WS_EX_CLIENTEDGE, ctx.destDir, WS_CHILD | WS_VISIBLE | WS_BORDER, FIXED(16), {28, 1, 1},
     FIXED(300), FIXED(24), IDC_WIZ_TEXT, &ctx.hwndDestEdit},
    {kClassButton, true, 0, "Browse", kButton, FIXED(326), {29, 1, 1}, FIXED(80), FIXED(22), IDC_WIZ_BROWSE,
     &ctx.hwndBrowse},
};

const ControlSpec kProgressControls[] = {
    {kClassButton, true, 0, "Cancel", kButton, FIXED(320), FIXED(170), FIXED(100), FIXED(22), IDC_WIZ_CANCEL,
     &ctx.hwndCancel},
    {kClassStatic, false, 0, "", WS_CHILD | WS_VISIBLE | WS_DLGFRAME | SS_BLACKFRAME, FIXED(10), FIXED(169),
     FIXED(300), FIXED(24), IDC_WIZ_PROGRESS, &ctx.hwndProgressBar},
    {kClassStatic, true, WS_EX_CLIENTEDGE, "", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, FIXED(10), FIXED(110),
     FIXED(410), FIXED(24), IDC_WIZ_STATUS, &ctx.hwndText},
};

const ControlSpec kCompleteControls[] = {
    {kClassButton, true, 0, "Finish", kButton | BS_DEFPUSHBUTTON, FIXED(320), FIXED(170), FIXED(100), FIXED(22),
     IDC_WIZ_CANCEL, &ctx.hwndCancel},
};
#undef FIXED

#define COUNT(table) (int)(sizeof(table) / sizeof(table[0]))

// Wording of the line at the foot of the completion page.
const char kNoticeLine[] = "The extracted files are ready for use in the destination folder.";

const char kMultiVolumeSummary[] = "This is a multi-volume self-extracting archive.";

int Resolve(const Measure& m) {
    return m.base + m.tCoef * ctx.titleTextHeight + m.bCoef * ctx.bodyTextHeight;
}

void CreateControls(const ControlSpec* table, int count) {
    for (int i = 0; i < count; i++) {
        const ControlSpec& c = table[i];
        WCHAR text[kWelcomeTextSize];
        // The destination box is the user's to edit and is read back as it stands.
        if (c.handle == &ctx.hwndDestEdit) OsWiden(c.text, text, kWelcomeTextSize);
        else WidenShown(c.text, text, kWelcomeTextSize);
        *c.handle = CreateWindowExW(c.exStyle, kClassNames[c.classIndex], text, c.style, Resolve(c.x), Resolve(c.y),
                                    Resolve(c.width), Resolve(c.height), (HWND)ctx.hwndMain,
                                    (HMENU)(INT_PTR)c.id, (HINSTANCE)ctx.hInstance, NULL);
    }
}

void SetBodyFonts(const ControlSpec* table, int count) {
    for (int i = 0; i < count; i++)
        if (table[i].bodyFont)
            SendMessageW((HWND)*table[i].handle, WM_SETFONT, (WPARAM)ctx.bodyFont, TRUE);
}

void DestroyControls(const ControlSpec* table, int count) {
    for (int i = 0; i < count; i++) DestroyWindow((HWND)*table[i].handle);
}

int TextWidth(HDC dc, const char* text, int* height) {
    SIZE size = {0, 0};
    WCHAR wide[kTitleSize];
    GetTextExtentPoint32W(dc, wide, WidenShown(text, wide, kTitleSize), &size);
    if (height) *height = size.cy;
    return size.cx;
}

void DrawTextAt(HDC dc, int x, int y, const char* text) {
    WCHAR wide[kTitleSize];
    TextOutW(dc, x, y, wide, WidenShown(text, wide, kTitleSize));
}

int CentredX(HDC dc, const char* text, int* height) {
    RECT client;
    GetClientRect((HWND)ctx.hwndMain, &client);
    return (client.right - TextWidth(dc, text, height)) / 2;
}

void DrawCentred(HDC dc, int y, const char* text) { DrawTextAt(dc, CentredX(dc, text, NULL), y, text); }

void DrawSeparator(HDC dc, int y) {
    RECT line = {6, y, 424, y};
    DrawEdge(dc, &line, EDGE_ETCHED, BF_BOTTOM);
}

// The frame every page shares: the separator above the buttons and the title.
// Leaves bodyFont selected and returns the font to select again at the end.
HGDIOBJ BeginPage(HDC dc, const char* title) {
    DrawSeparator(dc, 162);
    HGDIOBJ previous = SelectObject(dc, (HGDIOBJ)ctx.titleFont);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    DrawCentred(dc, 10, title);
    SelectObject(dc, (HGDIOBJ)ctx.bodyFont);
    return previous;
}

}  // namespace

void CreateWelcomePage() {
    CreateControls(kWelcomeControls, COUNT(kWelcomeControls));
    SetBodyFonts(kWelcomeControls, COUNT(kWelcomeControls));
}

void DestroyWelcomePage() { DestroyControls(kWelcomeControls, COUNT(kWelcomeControls)); }

void CreateDestinationPage() {
    CreateControls(kDestinationControls, COUNT(kDestinationControls));
    SetBodyFonts(kDestinationControls, COUNT(kDestinationControls));
}

void DestroyDestinationPage() {
    // The folder as the user left it; Back and Next show it again.
    GetTextOf((HWND)ctx.hwndDestEdit, ctx.destDir, kPathSize);
    DestroyControls(kDestinationControls, COUNT(kDestinationControls));
}

void CreateProgressPage() {
    CreateControls(kProgressControls, COUNT(kProgressControls));
    ctx.cancelFlag = 0;
    ctx.progressPermille = 0;
    SetBodyFonts(kProgressControls, COUNT(kProgressControls));
}

void DestroyProgressPage() { DestroyControls(kProgressControls, COUNT(kProgressControls)); }

void CreateCompletePage() {
    CreateControls(kCompleteControls, COUNT(kCompleteControls));
    SetBodyFonts(kCompleteControls, COUNT(kCompleteControls));
}

void PaintWelcomePage(HDC dc) {
    HGDIOBJ previous = BeginPage(dc, ctx.cfgTitle);
    char summary[120];
    if (ctx.cfgMultiVolume) {
        TextCopy(summary, kMultiVolumeSummary, sizeof summary);
    } else {
        char size[14];
        FormatGroupedNumber(ctx.totalSize, size);
        wsprintfA(summary, "This archive contains %ld file(s) totaling %s bytes", (long)ctx.entryCount, size);
    }
    int h = 0, h0 = 0;
    int x = CentredX(dc, summary, &h);
    int y1 = 158 - h;
    DrawTextAt(dc, x, y1, summary);
    DrawSeparator(dc, y1 - 4);
    x = CentredX(dc, WizardTexts[0], &h0);
    DrawTextAt(dc, x, y1 - 4 - h0 - 4, WizardTexts[0]);
    SelectObject(dc, previous);
}

void PaintDestinationPage(HDC dc) {
    HGDIOBJ previous = BeginPage(dc, WizardTexts[2]);
    int h1 = 0;
    TextWidth(dc, WizardTexts[1], &h1);
    int tH = ctx.titleTextHeight, bH = ctx.bodyTextHeight;
    DrawTextAt(dc, 16, tH + 20, WizardTexts[3]);
    DrawTextAt(dc, 16, bH + tH + 60, WizardTexts[1]);
    DrawTextAt(dc, 16, 2 * (77 - h1), WizardTexts[4]);
    DrawTextAt(dc, 16, 154 - h1, WizardTexts[5]);
    SelectObject(dc, previous);
}

void PaintProgressPage(HDC dc) {
    HGDIOBJ previous = BeginPage(dc, WizardTexts[6]);
    DrawTextAt(dc, 16, 70, WizardTexts[7]);
    SelectObject(dc, previous);
    PaintProgressBar();
}

void PaintCompletePage(HDC dc) {
    HGDIOBJ previous = BeginPage(dc, CompletionTexts[1]);
    // Entries that failed (their error box answered No) are no success.
    char failed[48];
    wsprintfA(failed, "%ld file(s) could not be extracted.", (long)ctx.failedEntries);
    DrawCentred(dc, 70, ctx.failedEntries ? failed : CompletionTexts[2]);
    DrawCentred(dc, 105, CompletionTexts[3]);
    DrawCentred(dc, 140, kNoticeLine);
    SelectObject(dc, previous);
}

void PaintProgressBar() {
    HWND bar = (HWND)ctx.hwndProgressBar;
    RECT inner;
    GetClientRect(bar, &inner);
    // Inside the control's own black frame.
    inner.left += 1;
    inner.top += 1;
    inner.right -= 1;
    inner.bottom -= 1;
    // A value outside 0..1000 would let the blue part run past the frame.
    int32_t permille = ctx.progressPermille;
    if (permille < 0) permille = 0;
    if (permille > 1000) permille = 1000;
    RECT done = inner, rest = inner;
    done.right = rest.left = inner.left + (inner.right - inner.left) * permille / 1000;
    // Drawn at once on the control, not by invalidation: while the extraction
    // runs, paint messages wait for the next drain of the queue.
    HDC dc = GetDC(bar);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &done, blue);
    DeleteObject(blue);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &rest, white);
    DeleteObject(white);
    ReleaseDC(bar, dc);
}

// Appends value as exactly three digits (leading zeros) or in plain decimal.
static char* AppendGroup(char* out, int32_t value, bool padded) {
    char digits[12];
    int32_t n = TextDecimal(digits, value);
    if (padded)
        for (; n < 3; n++) *out++ = '0';
    for (const char* d = digits; *d; d++) *out++ = *d;
    *out = 0;
    return out;
}

void FormatGroupedNumber(int32_t value, char* out) {
    out[0] = 0;
    if (value < 0) {   // no groups for a negative value: its plain signed form
        TextDecimal(out, value);
        return;
    }
    static const int32_t kGroups[] = {1000000000, 1000000, 1000};
    bool written = false;
    char* p = out;
    for (int i = 0; i < 3; i++) {
        if (written || value >= kGroups[i]) {
            p = AppendGroup(p, value / kGroups[i], written);
            *p++ = ',';
            *p = 0;
            value %= kGroups[i];
            written = true;
        }
    }
    AppendGroup(p, value, written);
}

void CenterWindow(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    SetWindowPos(hwnd, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
