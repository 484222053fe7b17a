// The four wizard pages: their controls, the lines drawn between them, the
// archive summary, the completion report, the progress bar and window
// centring.
//
// Each page is a table of controls in reading order, walked by one routine:
// the order of creation is the tab order and the order in which a screen
// reader meets them, so every text is a control of its own (a label stands
// before the box it names). Positions are pixels of a 430 x 200 client area
// at 96 dpi, scaled to the screen's dpi; a few vertical measures follow the
// heights of the two fonts (tH = titleTextHeight, bH = bodyTextHeight, both
// measured at the screen's dpi), so a coordinate is
// scaled(base) + tCoef * tH + bCoef * bH. A title that needs more than one
// line moves everything below it down by ctx.titleExtra.
#include "ui/wizard_win32.h"

#include "base/text.h"
#include "resource.h"
#include "base/ui.h"

namespace {

// Each field as small as its values allow: the tables are the stub's
// constant data.
struct Measure {
    int16_t base;
    int8_t tCoef, bCoef;
};

// Window classes of the controls (ControlSpec::classIndex).
enum { kClassButton, kClassEdit, kClassStatic };
const WCHAR* const kClassNames[] = {L"BUTTON", L"EDIT", L"STATIC"};

// Fonts of the controls (ControlSpec::font); the title is the one control
// that the title's extra lines do not move.
enum { kFontNone, kFontBody, kFontTitle };

struct ControlSpec {
    uint8_t classIndex;
    uint8_t font;
    uint16_t exStyle;            // the extended styles used lie in the low word
    // The text (UTF-8) through a pointer to it: the tables are constant data,
    // and the stub runs no initialisers that could copy the texts' addresses
    // from the text tables.
    const char* const* text;
    DWORD style;
    Measure x, y, width, height;
    uint16_t id;
    UiHandle* handle;            // null: never addressed once created
};

#define FIXED(v) {v, 0, 0}
const DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
// Texts of the archive's maker are shown as they are: an & in them is no accelerator.
const DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;
const DWORD kCentred = kLabel | SS_CENTER;
const uint16_t kNoId = (uint16_t)IDC_STATIC_TEXT;

// The texts a page fills in before its controls are made.
char summaryText[160];
char resultText[100];
char whereText[kPathSize + 80];

const char* const kSummary = summaryText;
const char* const kResult = resultText;
const char* const kWhere = whereText;
const char* const kTitle = ctx.cfgTitle;
const char* const kWelcomeText = ctx.cfgWelcomeText;
const char* const kDestination = ctx.destDir;
const char* const kButtonTexts[] = {"&Next >", "Cancel", "B&rowse", "< &Back", "0%", "", "&Finish"};
enum { kNext, kCancel, kBrowse, kBack, kPercent, kEmpty, kFinish };

// The title: across the page, as many lines high as it needs.
#define TITLE(text) \
    {kClassStatic, kFontTitle, 0, text, kCentred, FIXED(6), FIXED(10), FIXED(418), {0, 1, 0}, kNoId, NULL}
// One line of body text from x = 16 to the right margin.
#define LINE(text, style, ...) \
    {kClassStatic, kFontBody, 0, text, style, FIXED(16), __VA_ARGS__, FIXED(398), {0, 0, 1}, kNoId, NULL}

const ControlSpec kWelcomeControls[] = {
    TITLE(&kTitle),
    // Bottom edge at 146 - 2 bH, four pixels above the line below it.
    {kClassEdit, kFontBody, WS_EX_CLIENTEDGE, &kWelcomeText,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     FIXED(10), {15, 1, 0}, FIXED(410), {131, -1, -2}, IDC_WIZ_TEXT, &ctx.hwndText},
    LINE(&WizardTexts[kTextWelcomeNext], kCentred, {150, 0, -2}),
    LINE(&kSummary, kCentred, {158, 0, -1}),
    {kClassButton, kFontBody, 0, &kButtonTexts[kNext], kButton | BS_DEFPUSHBUTTON, FIXED(210), FIXED(170), FIXED(100),
     FIXED(22), IDC_WIZ_NEXT, &ctx.hwndNext},
    {kClassButton, kFontBody, 0, &kButtonTexts[kCancel], kButton, FIXED(320), FIXED(170), FIXED(100), FIXED(22),
     IDC_WIZ_CANCEL, &ctx.hwndCancel},
};

const ControlSpec kDestinationControls[] = {
    TITLE(&WizardTexts[kTextDestinationTitle]),
    // The label names the box after it; Alt+F reaches the box.
    LINE(&WizardTexts[kTextDestinationIntro], WS_CHILD | WS_VISIBLE, {20, 1, 0}),
    // Scrolls sideways, so that a path longer than the box is kept whole.
    {kClassEdit, kFontBody, WS_EX_CLIENTEDGE, &kDestination, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP |
     ES_AUTOHSCROLL, FIXED(16), {28, 1, 1}, FIXED(300), FIXED(24), IDC_WIZ_TEXT, &ctx.hwndDestEdit},
    {kClassButton, kFontBody, 0, &kButtonTexts[kBrowse], kButton, FIXED(326), {29, 1, 1}, FIXED(80), FIXED(22),
     IDC_WIZ_BROWSE, &ctx.hwndBrowse},
    LINE(&WizardTexts[kTextDestinationNext], kLabel, {60, 1, 1}),
    LINE(&WizardTexts[kTextDestinationHint1], kLabel, {154, 0, -2}),
    LINE(&WizardTexts[kTextDestinationHint2], kLabel, {154, 0, -1}),
    {kClassButton, kFontBody, 0, &kButtonTexts[kBack], kButton, FIXED(100), FIXED(170), FIXED(100), FIXED(22), IDC_WIZ_BACK,
     &ctx.hwndBack},
    {kClassButton, kFontBody, 0, &kButtonTexts[kNext], kButton | BS_DEFPUSHBUTTON, FIXED(210), FIXED(170), FIXED(100),
     FIXED(22), IDC_WIZ_NEXT, &ctx.hwndNext},
    {kClassButton, kFontBody, 0, &kButtonTexts[kCancel], kButton, FIXED(320), FIXED(170), FIXED(100), FIXED(22),
     IDC_WIZ_CANCEL, &ctx.hwndCancel},
};

const ControlSpec kProgressControls[] = {
    TITLE(&WizardTexts[kTextProgressTitle]),
    LINE(&WizardTexts[kTextProgressIntro], kLabel, FIXED(70)),
    {kClassStatic, kFontBody, WS_EX_CLIENTEDGE, &kButtonTexts[kEmpty], kLabel | SS_PATHELLIPSIS, FIXED(10), FIXED(110),
     FIXED(410), FIXED(24), IDC_WIZ_STATUS, &ctx.hwndText},
    // Drawn by PaintProgressBar; its window text says the per cent done, for
    // screen readers.
    {kClassStatic, kFontNone, 0, &kButtonTexts[kPercent], WS_CHILD | WS_VISIBLE | WS_DLGFRAME | SS_BLACKFRAME, FIXED(10),
     FIXED(169), FIXED(300), FIXED(24), IDC_WIZ_PROGRESS, &ctx.hwndProgressBar},
    {kClassButton, kFontBody, 0, &kButtonTexts[kCancel], kButton, FIXED(320), FIXED(170), FIXED(100), FIXED(22),
     IDC_WIZ_CANCEL, &ctx.hwndCancel},
};

const ControlSpec kCompleteControls[] = {
    TITLE(&kResult),
    LINE(&kSummary, kCentred, FIXED(66)),
    // Up to four lines: the folder's path may be as long as paths go. A
    // read-only box, as only an edit control breaks a path that has no blank.
    {kClassEdit, kFontBody, 0, &kWhere, WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_CENTER,
     FIXED(16), {84, 0, 0}, FIXED(398), {0, 0, 4}, kNoId, NULL},
    LINE(&CompletionTexts[kTextCompleteLine2], kCentred, {144, 0, 0}),
    {kClassButton, kFontBody, 0, &kButtonTexts[kFinish], kButton | BS_DEFPUSHBUTTON, FIXED(320), FIXED(170), FIXED(100),
     FIXED(22), IDC_WIZ_CANCEL, &ctx.hwndCancel},
};
#undef FIXED
#undef TITLE
#undef LINE

#define COUNT(table) (int)(sizeof(table) / sizeof(table[0]))

const char kMultiVolumeSummary[] = "This is a multi-volume self-extracting archive.";
const char kDamagedSummary[] = "This archive is damaged or incomplete.";

int Resolve(const Measure& m) {
    return ScaledPixels(m.base) + m.tCoef * ctx.titleTextHeight + m.bCoef * ctx.bodyTextHeight;
}

void CreateControls(const ControlSpec* table, int count) {
    DWORD rtl = ctx.rightToLeft ? WS_EX_RTLREADING : 0;
    for (int i = 0; i < count; i++) {
        const ControlSpec& c = table[i];
        WCHAR text[kWelcomeTextSize];
        // The destination box is the user's to edit and is read back as it stands.
        if (c.handle == &ctx.hwndDestEdit) OsWiden(*c.text, text, kWelcomeTextSize);
        else WidenShown(*c.text, text, kWelcomeTextSize);
        int extra = c.font == kFontTitle ? 0 : ctx.titleExtra;
        int height = Resolve(c.height) + (c.font == kFontTitle ? ctx.titleExtra : 0);
        HWND w = CreateWindowExW(c.exStyle | rtl, kClassNames[c.classIndex], text, c.style, Resolve(c.x),
                                 Resolve(c.y) + extra, Resolve(c.width), height, (HWND)ctx.hwndMain,
                                 (HMENU)(INT_PTR)c.id, (HINSTANCE)ctx.hInstance, NULL);
        if (c.handle) *c.handle = w;
        if (c.font != kFontNone)
            SendMessageW(w, WM_SETFONT, (WPARAM)(c.font == kFontTitle ? ctx.titleFont : ctx.bodyFont), TRUE);
    }
}

// A page's controls all go, the last made first; the next page makes its own.
void DestroyControls() {
    HWND child;
    while ((child = GetWindow((HWND)ctx.hwndMain, GW_CHILD)) != NULL) DestroyWindow(GetWindow(child, GW_HWNDLAST));
}

void FocusOn(UiHandle control) { SetFocus((HWND)control); }

void DrawSeparator(HDC dc, int y) {
    RECT line = {ScaledPixels(6), y, ScaledPixels(424), y};
    DrawEdge(dc, &line, EDGE_ETCHED, BF_BOTTOM);
}

// "1 file" or "1,234 files" in the user's grouping, into out (64 bytes).
void CountText(char* out, int32_t count, const char* format) {
    char number[32];
    FormatGroupedNumber(count, number);
    TextFormat(out, 64, format, number);
}

HFONT MakeFont(int points, int dpi, int weight, const char* face) {
    return CreateFontA(-(points * dpi / 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, face);
}

int32_t TextHeightIn(HDC dc, HFONT font) {
    SelectObject(dc, font);
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, L"Xj", 2, &size);
    return size.cy;
}

}  // namespace

void CreateFonts(int32_t dpi) {
    HDC dc = CreateCompatibleDC(NULL);
    ctx.uiDpi = dpi ? dpi : GetDeviceCaps(dc, LOGPIXELSY);
    HGDIOBJ previous = GetCurrentObject(dc, OBJ_FONT);
    HFONT title = MakeFont(16, ctx.uiDpi, FW_BOLD, "Arial");
    ctx.titleFont = title;
    ctx.titleTextHeight = TextHeightIn(dc, title);
    HFONT body = MakeFont(8, ctx.uiDpi, FW_NORMAL, "MS Sans Serif");
    if (!body) body = MakeFont(8, ctx.uiDpi, FW_NORMAL, "Arial");
    ctx.bodyFont = body;
    ctx.bodyTextHeight = TextHeightIn(dc, body);
    SelectObject(dc, previous);
    DeleteDC(dc);
}

int32_t ScaledPixels(int32_t pixelsAt96) {
    return MulDiv(pixelsAt96, ctx.uiDpi ? ctx.uiDpi : 96, 96);
}

void CreateWelcomePage() {
    if (ctx.archiveDamaged) {
        TextCopy(summaryText, kDamagedSummary, sizeof summaryText);
    } else if (ctx.cfgMultiVolume) {
        TextCopy(summaryText, kMultiVolumeSummary, sizeof summaryText);
    } else {
        char files[32], size[32];
        FormatGroupedNumber(ctx.fileCount, files);
        FormatGroupedNumber(ctx.totalSize, size);
        TextFormat(summaryText, sizeof summaryText, "This archive contains %s file(s) totaling ", files);
        TextAppend(summaryText, size, sizeof summaryText);
        TextAppend(summaryText, " bytes", sizeof summaryText);
    }
    CreateControls(kWelcomeControls, COUNT(kWelcomeControls));
    FocusOn(ctx.hwndNext);
}

void DestroyWelcomePage() { DestroyControls(); }

void CreateDestinationPage() {
    CreateControls(kDestinationControls, COUNT(kDestinationControls));
    FocusDestination();
}

void FocusDestination() {
    SendMessageW((HWND)ctx.hwndDestEdit, EM_SETSEL, 0, -1);
    FocusOn(ctx.hwndDestEdit);
}

void DestroyDestinationPage() {
    // The folder as the user left it; Back and Next show it again (the
    // callers have checked that it fits).
    GetTextOf((HWND)ctx.hwndDestEdit, ctx.destDir, kPathSize);
    DestroyControls();
}

void CreateProgressPage() {
    CreateControls(kProgressControls, COUNT(kProgressControls));
    ctx.cancelFlag = 0;
    ctx.progressPermille = 0;
    FocusOn(ctx.hwndCancel);
}

void DestroyProgressPage() { DestroyControls(); }

void CreateCompletePage() {
    // Entries that failed (their error box answered Skip) are no success,
    // and the page says so: never that all went well.
    TextCopy(resultText, ctx.failedEntries ? "Extraction Incomplete" : CompletionTexts[kTextCompleteTitle],
             sizeof resultText);
    if (ctx.failedEntries)
        CountText(summaryText, ctx.failedEntries,
                  ctx.failedEntries == 1 ? "%s file could not be extracted." : "%s files could not be extracted.");
    else
        TextCopy(summaryText, CompletionTexts[kTextCompleteLine1], sizeof summaryText);
    DescribeExtracted(whereText, sizeof whereText);
    CreateControls(kCompleteControls, COUNT(kCompleteControls));
    FocusOn(ctx.hwndCancel);
}

void DescribeExtracted(char* out, int32_t capacity) {
    char count[64];
    CountText(count, ctx.filesExtracted,
              ctx.filesExtracted == 1 ? "%s file was extracted to " : "%s files were extracted to ");
    TextCopy(out, count, capacity);
    TextAppend(out, ctx.destDir, capacity);
}

void PaintPage(HDC dc) {
    // The line above the buttons; on the welcome page one more above the summary.
    int extra = ctx.titleExtra;
    DrawSeparator(dc, ScaledPixels(162) + extra);
    if (ctx.wizardState == PageWelcome) DrawSeparator(dc, ScaledPixels(154) - ctx.bodyTextHeight + extra);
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
    // A value outside 0..1000 would let the bar run past the frame.
    int32_t permille = ctx.progressPermille;
    if (permille < 0) permille = 0;
    if (permille > 1000) permille = 1000;
    RECT done = inner, rest = inner;
    done.right = rest.left = inner.left + (inner.right - inner.left) * permille / 1000;
    // Drawn at once on the control, not by invalidation: while the extraction
    // runs, paint messages wait for the next drain of the queue. The colours
    // of selected items and of windows, as the user's scheme has them.
    HDC dc = GetDC(bar);
    FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
    FillRect(dc, &rest, GetSysColorBrush(COLOR_WINDOW));
    ReleaseDC(bar, dc);
}

void FormatGroupedNumber(int32_t value, char* out) {
    WCHAR digits[12], grouped[32], separator[8];
    wsprintfW(digits, L"%ld", (long)value);
    // The user's thousands separator, in groups of three; a negative value
    // keeps its plain signed form.
    if (value < 0 || !GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8)) separator[0] = 0;
    NUMBERFMTW format = {0, 1, 3, (LPWSTR)L".", separator, 1};
    if (!separator[0] || !GetNumberFormatW(LOCALE_USER_DEFAULT, 0, digits, &format, grouped, 32))
        lstrcpyW(grouped, digits);
    OsNarrow(grouped, out, 32);
}

void CenterWindow(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    SetWindowPos(hwnd, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
