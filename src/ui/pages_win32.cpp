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

#include <commctrl.h>

#include "base/text.h"
#include "resource.h"
#include "base/ui.h"

namespace {

// Each field as small as its values allow: the tables are the stub's
// constant data, and a pointer in them costs a relocation besides its 4 bytes.

// A measure in 16 bits: the pixels at 96 dpi (0..511) in bits 0-8, tCoef + 1
// in bits 9-10, bCoef + 2 in bits 11-13.
#define MEASURE(base, tCoef, bCoef) (uint16_t)((base) | ((tCoef) + 1) << 9 | ((bCoef) + 2) << 11)
#define FIXED(v) MEASURE(v, 0, 0)

// Window classes of the controls (ControlKind::classIndex).
enum { kClassButton, kClassEdit, kClassStatic, kClassProgress };
const WCHAR* const kClassNames[] = {L"BUTTON", L"EDIT", L"STATIC", PROGRESS_CLASSW};

// Fonts of the controls (ControlKind::font); the title is the one control
// that the title's extra lines do not move.
enum { kFontNone, kFontBody, kFontTitle };

// What a control is: its class, font and styles.
struct ControlKind {
    DWORD style;
    uint16_t exStyle;            // the extended styles used lie in the low word
    uint8_t classIndex, font;
};
const DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
// Texts of the archive's maker are shown as they are: an & in them is no accelerator.
const DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;
const DWORD kCentred = kLabel | SS_CENTER;
enum {
    kTitleKind, kCentredKind, kLabelKind, kNamingKind, kButtonKind, kDefaultKind, kWelcomeBoxKind, kFolderBoxKind,
    kStatusKind, kBarKind, kWhereKind, kSystemBarKind
};
const ControlKind kKinds[] = {
    {kCentred, 0, kClassStatic, kFontTitle},
    {kCentred, 0, kClassStatic, kFontBody},
    {kLabel, 0, kClassStatic, kFontBody},
    // The label names the box after it; Alt+F reaches the box.
    {WS_CHILD | WS_VISIBLE, 0, kClassStatic, kFontBody},
    {kButton, 0, kClassButton, kFontBody},
    {kButton | BS_DEFPUSHBUTTON, 0, kClassButton, kFontBody},
    {WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     WS_EX_CLIENTEDGE, kClassEdit, kFontBody},
    // Scrolls sideways, so that a path longer than the box is kept whole.
    {WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kClassEdit, kFontBody},
    {kLabel | SS_PATHELLIPSIS, WS_EX_CLIENTEDGE, kClassStatic, kFontBody},
    // Where the system's progress control cannot be had: the per cent done
    // as a text (ShowProgress), which screen readers read as it changes.
    {kCentred, WS_EX_CLIENTEDGE, kClassStatic, kFontBody},
    // A read-only box, as only an edit control breaks a path that has no blank.
    {WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_CENTER, 0, kClassEdit, kFontBody},
    // The system's progress control, which screen readers know as a
    // progress bar with its value; in the highlight colours of the scheme.
    {WS_CHILD | WS_VISIBLE | PBS_SMOOTH, WS_EX_CLIENTEDGE, kClassProgress, kFontNone},
};

// The progress page's bar is the system's progress control (systemBar) when
// its library could be loaded, else a text.
int32_t systemBar;

// The texts a page fills in before its controls are made.
char summaryText[160];
char resultText[100];
char whereText[kPathSize + 80];

// The texts (UTF-8) through pointers to them: the stub runs no initialisers
// that could copy the texts' addresses from the text tables.
const char* const kSummary = summaryText;
const char* const kResult = resultText;
const char* const kWhere = whereText;
const char* const kTitle = ctx.cfgTitle;
const char* const kWelcomeText = ctx.cfgWelcomeText;
const char* const kDestination = ctx.destDir;
const char* const kButtonTexts[] = {"&Next >", "Cancel", "B&rowse", "< &Back", "0%", "", "&Finish"};
const char* const* const kTexts[] = {
    &kTitle, &kWelcomeText, &kSummary, &kResult, &kWhere, &kDestination,
    &WizardTexts[kTextWelcomeNext], &WizardTexts[kTextDestinationTitle], &WizardTexts[kTextDestinationIntro],
    &WizardTexts[kTextDestinationNext], &WizardTexts[kTextDestinationHint1], &WizardTexts[kTextDestinationHint2],
    &WizardTexts[kTextProgressTitle], &WizardTexts[kTextProgressIntro], &CompletionTexts[kTextCompleteLine2],
    &kButtonTexts[0], &kButtonTexts[1], &kButtonTexts[2], &kButtonTexts[3], &kButtonTexts[4], &kButtonTexts[5],
    &kButtonTexts[6],
};
enum {
    kTitleText, kWelcomeTextText, kSummaryText, kResultText, kWhereText, kDestinationText, kWelcomeNextText,
    kDestinationTitleText, kDestinationIntroText, kDestinationNextText, kHint1Text, kHint2Text, kProgressTitleText,
    kProgressIntroText, kCompleteLine2Text, kNextText, kCancelText, kBrowseText, kBackText, kPercentText, kEmptyText,
    kFinishText
};

// The handles the program keeps of a page's controls (ControlSpec::handle).
UiHandle* const kHandles[] = {NULL, &ctx.hwndText, &ctx.hwndNext, &ctx.hwndCancel, &ctx.hwndDestEdit,
                              &ctx.hwndBrowse, &ctx.hwndBack, &ctx.hwndProgressBar};
enum { kNoHandle, kTextHandle, kNextHandle, kCancelHandle, kDestEditHandle, kBrowseHandle, kBackHandle, kBarHandle };

struct ControlSpec {
    uint8_t kind, text, handle;
    int8_t id;                   // IDC_STATIC_TEXT (-1): never addressed
    uint16_t x, y, width, height;
};
const int8_t kNoId = IDC_STATIC_TEXT;

// The title: across the page, as many lines high as it needs.
#define TITLE(text) {kTitleKind, text, kNoHandle, kNoId, FIXED(6), FIXED(10), FIXED(418), MEASURE(0, 1, 0)}
// One line of body text from x = 16 to the right margin.
#define LINE(kind, text, y) {kind, text, kNoHandle, kNoId, FIXED(16), y, FIXED(398), MEASURE(0, 0, 1)}
// A button of the row at the bottom.
#define BUTTON(kind, text, handle, id, x) {kind, text, handle, id, FIXED(x), FIXED(170), FIXED(100), FIXED(22)}

const ControlSpec kWelcomeControls[] = {
    TITLE(kTitleText),
    // Bottom edge at 146 - 2 bH, four pixels above the line below it.
    {kWelcomeBoxKind, kWelcomeTextText, kTextHandle, IDC_WIZ_TEXT, FIXED(10), MEASURE(15, 1, 0), FIXED(410),
     MEASURE(131, -1, -2)},
    LINE(kCentredKind, kWelcomeNextText, MEASURE(150, 0, -2)),
    LINE(kCentredKind, kSummaryText, MEASURE(158, 0, -1)),
    BUTTON(kDefaultKind, kNextText, kNextHandle, IDC_WIZ_NEXT, 210),
    BUTTON(kButtonKind, kCancelText, kCancelHandle, IDC_WIZ_CANCEL, 320),
};

const ControlSpec kDestinationControls[] = {
    TITLE(kDestinationTitleText),
    LINE(kNamingKind, kDestinationIntroText, MEASURE(20, 1, 0)),
    {kFolderBoxKind, kDestinationText, kDestEditHandle, IDC_WIZ_TEXT, FIXED(16), MEASURE(28, 1, 1), FIXED(300),
     FIXED(24)},
    {kButtonKind, kBrowseText, kBrowseHandle, IDC_WIZ_BROWSE, FIXED(326), MEASURE(29, 1, 1), FIXED(80), FIXED(22)},
    LINE(kLabelKind, kDestinationNextText, MEASURE(60, 1, 1)),
    LINE(kLabelKind, kHint1Text, MEASURE(154, 0, -2)),
    LINE(kLabelKind, kHint2Text, MEASURE(154, 0, -1)),
    BUTTON(kButtonKind, kBackText, kBackHandle, IDC_WIZ_BACK, 100),
    BUTTON(kDefaultKind, kNextText, kNextHandle, IDC_WIZ_NEXT, 210),
    BUTTON(kButtonKind, kCancelText, kCancelHandle, IDC_WIZ_CANCEL, 320),
};

const ControlSpec kProgressControls[] = {
    TITLE(kProgressTitleText),
    LINE(kLabelKind, kProgressIntroText, FIXED(70)),
    {kStatusKind, kEmptyText, kTextHandle, IDC_WIZ_STATUS, FIXED(10), FIXED(110), FIXED(410), FIXED(24)},
    {kBarKind, kPercentText, kBarHandle, IDC_WIZ_PROGRESS, FIXED(10), FIXED(169), FIXED(300), FIXED(24)},
    BUTTON(kButtonKind, kCancelText, kCancelHandle, IDC_WIZ_CANCEL, 320),
};

const ControlSpec kCompleteControls[] = {
    TITLE(kResultText),
    LINE(kCentredKind, kSummaryText, FIXED(66)),
    // Up to four lines: the folder's path may be as long as paths go.
    {kWhereKind, kWhereText, kNoHandle, kNoId, FIXED(16), FIXED(84), FIXED(398), MEASURE(0, 0, 4)},
    LINE(kCentredKind, kCompleteLine2Text, FIXED(144)),
    BUTTON(kDefaultKind, kFinishText, kCancelHandle, IDC_WIZ_CANCEL, 320),
};
#undef FIXED
#undef MEASURE
#undef TITLE
#undef LINE
#undef BUTTON

#define COUNT(table) (int)(sizeof(table) / sizeof(table[0]))

const char kMultiVolumeSummary[] = "This is a multi-volume self-extracting archive.";
const char kDamagedSummary[] = "This archive is damaged or incomplete.";

int Resolve(uint16_t m) {
    return ScaledPixels(m & 511) + ((m >> 9 & 3) - 1) * ctx.titleTextHeight + ((m >> 11) - 2) * ctx.bodyTextHeight;
}

void CreateControls(const ControlSpec* table, int count) {
    DWORD rtl = ctx.rightToLeft ? WS_EX_RTLREADING : 0;
    for (int i = 0; i < count; i++) {
        const ControlSpec& c = table[i];
        const ControlKind& kind = kKinds[c.kind == kBarKind && systemBar ? (int)kSystemBarKind : c.kind];
        const char* source = *kTexts[c.text];
        WCHAR text[kWelcomeTextSize];
        // The destination box is the user's to edit and is read back as it stands.
        if (c.handle == kDestEditHandle) OsWiden(source, text, kWelcomeTextSize);
        else WidenShown(source, text, kWelcomeTextSize);
        int extra = kind.font == kFontTitle ? 0 : ctx.titleExtra;
        int height = Resolve(c.height) + (kind.font == kFontTitle ? ctx.titleExtra : 0);
        HWND w = CreateWindowExW(kind.exStyle | rtl, kClassNames[kind.classIndex], text, kind.style, Resolve(c.x),
                                 Resolve(c.y) + extra, Resolve(c.width), height, (HWND)ctx.hwndMain,
                                 (HMENU)(INT_PTR)c.id, (HINSTANCE)ctx.hInstance, NULL);
        if (c.handle) *kHandles[c.handle] = w;
        if (kind.font != kFontNone)
            SendMessageW(w, WM_SETFONT, (WPARAM)(kind.font == kFontTitle ? ctx.titleFont : ctx.bodyFont), TRUE);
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
    // comctl32 is no Known DLL: it is loaded from the system folder only
    // (which needs the restricted search of start-up; without it the load
    // fails and the bar is drawn). Loading it registers its classes.
    systemBar = LoadLibraryExW(L"comctl32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32) != NULL;
    CreateControls(kProgressControls, COUNT(kProgressControls));
    SendMessageW((HWND)ctx.hwndProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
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

void ShowProgress() {
    // The control keeps its value within its range (a value past 1000, of
    // an entry written twice, is a full bar); a text ignores the message.
    SendMessageW((HWND)ctx.hwndProgressBar, PBM_SETPOS, ctx.progressPermille, 0);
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
