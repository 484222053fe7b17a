// Checks of the wizard's window procedure and drawing that need a real
// window but no extraction: number grouping, the progress bar, the
// private messages, keys on the progress page, the fixed frame and centring,
// the interval of the queue drain.
// Runs under Wine (or Windows); prints each failure and exits with 1 if any.
#include <stdio.h>

#include "base/context.h"
#include "resource.h"
#include "base/ui.h"
#include "ui/wizard_win32.h"

#include <commctrl.h>

static int failures = 0;

#define CHECK(cond, ...)                                              \
    do {                                                              \
        if (!(cond)) {                                                \
            failures++;                                               \
            printf("%s:%d: %s: ", __FILE__, __LINE__, #cond);         \
            printf(__VA_ARGS__);                                      \
            printf("\n");                                             \
        }                                                             \
    } while (0)

static void TestGroupedNumbers() {
    static const struct {
        int32_t value;
        const char* text;
    } kCases[] = {
        {0, "0"},           {999, "999"},           {1000, "1,000"},
        {1234567, "1,234,567"}, {1000000, "1,000,000"}, {2000345, "2,000,345"},
        {1000500000, "1,000,500,000"}, {2147483647, "2,147,483,647"}, {1000000007, "1,000,000,007"},
        {-1234567, "-1234567"},
    };
    for (const auto& c : kCases) {
        char out[32];
        FormatGroupedNumber(c.value, out);
        CHECK(lstrcmpA(out, c.text) == 0, "%ld gives \"%s\", wanted \"%s\"", (long)c.value, out, c.text);
    }
}

// Hidden format characters on the screen: each shown by its code, the text
// around it as it is; a buffer too small keeps whole characters and whole
// codes only.
static void TestShownText() {
    static const struct {
        const char* text;
        int32_t capacity;
        const WCHAR* shown;
    } kCases[] = {
        {"invoice\xE2\x80\xAE" "fdp.exe", 64, L"invoice<U+202E>fdp.exe"},
        {"\xEF\xBB\xBF" "a\xE2\x80\x8B" "b\xE2\x81\xA9", 64, L"<U+FEFF>a<U+200B>b<U+2069>"},
        {"plain \xC3\xA9t\xC3\xA9 \xE2\x80\x90", 64, L"plain \x00E9t\x00E9 \x2010"},
        {"ab\xE2\x80\x8F" "cd", 10, L"ab"},
        {"ab\xE2\x80\x8F" "cd", 11, L"ab<U+200F>"},
        {"ab\xE2\x80\x8F" "cd", 12, L"ab<U+200F>c"},
    };
    for (const auto& c : kCases) {
        WCHAR out[64];
        int32_t n = WidenShown(c.text, out, c.capacity);
        CHECK(lstrcmpW(out, c.shown) == 0 && n == lstrlenW(c.shown), "\"%s\" in %ld units: %ls", c.text,
              (long)c.capacity, out);
    }
}

static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Colour of the bar's middle row at x (client coordinates of the bar control),
// once it has painted what it was sent.
static COLORREF BarPixel(int x) {
    HWND bar = (HWND)ctx.hwndProgressBar;
    UpdateWindow(bar);
    RECT r;
    GetClientRect(bar, &r);
    HDC dc = GetDC(bar);
    COLORREF c = GetPixel(dc, x, r.bottom / 2);
    ReleaseDC(bar, dc);
    return c;
}

// The bar is the system's progress control, which screen readers read as a
// progress bar with its value, filled in the highlight colour.
static void TestProgressBar(HWND wizard) {
    HWND bar = (HWND)ctx.hwndProgressBar;
    char cls[64] = "";
    GetClassNameA(bar, cls, sizeof cls);
    CHECK(lstrcmpiA(cls, "msctls_progress32") == 0, "the bar is a \"%s\"", cls);
    RECT r;
    GetClientRect(bar, &r);
    static const struct {
        int32_t permille;
        int32_t shownAs;   // values past 1000 (an entry written twice) are a full bar, below 0 an empty one
    } kCases[] = {{0, 0}, {500, 500}, {1000, 1000}, {250, 250}, {1700, 1000}, {1001, 1000}, {-300, 0}};
    for (const auto& c : kCases) {
        SendMessageA(wizard, WM_SFX_PROGRESS, c.permille, 0);
        CHECK(ctx.progressPermille == c.permille, "stored %ld", (long)ctx.progressPermille);
        LRESULT pos = SendMessageA(bar, PBM_GETPOS, 0, 0);
        CHECK(pos == c.shownAs, "%ld: the bar says %ld", (long)c.permille, (long)pos);
        // A few pixels off the end of the filled part, as the control
        // keeps a margin inside its edge.
        int xs = r.right * c.shownAs / 1000;
        if (xs > 8) CHECK(BarPixel(xs - 5) == GetSysColor(COLOR_HIGHLIGHT), "%ld: filled part", (long)c.permille);
        if (xs < r.right - 8) CHECK(BarPixel(xs + 5) != GetSysColor(COLOR_HIGHLIGHT), "%ld: empty part", (long)c.permille);
    }
}

static void TestProgressMessages(HWND wizard) {
    char text[100];
    SendMessageA(wizard, WM_SFX_PROGRESS, 500, (LPARAM) " Extracting: C:\\out\\a.txt");
    GetWindowTextA((HWND)ctx.hwndText, text, sizeof text);
    CHECK(lstrcmpA(text, " Extracting: C:\\out\\a.txt") == 0, "status \"%s\"", text);
    // The same value without a text changes nothing.
    SendMessageA(wizard, WM_SFX_PROGRESS, 500, 0);
    GetWindowTextA((HWND)ctx.hwndText, text, sizeof text);
    CHECK(lstrcmpA(text, " Extracting: C:\\out\\a.txt") == 0, "status \"%s\"", text);
    // Back to 0 with a text, as the cancel exit sends it.
    SendMessageA(wizard, WM_SFX_PROGRESS, 0, (LPARAM)WizardTexts[kTextCanceled]);
    GetWindowTextA((HWND)ctx.hwndText, text, sizeof text);
    CHECK(lstrcmpA(text, " Extraction Canceled") == 0, "status \"%s\"", text);
    CHECK(SendMessageA((HWND)ctx.hwndProgressBar, PBM_GETPOS, 0, 0) == 0 && BarPixel(5) != GetSysColor(COLOR_HIGHLIGHT),
          "bar emptied");
    // Enter does nothing on the progress page.
    SendMessageA(wizard, WM_KEYDOWN, VK_RETURN, 0);
    CHECK(ctx.wizardState == PageProgress, "state %ld after Enter", (long)ctx.wizardState);
    // A stopped extraction leaves the page; a finished one shows the completion page.
    SendMessageA(wizard, WM_SFX_DONE, 0, 0);
    CHECK(ctx.wizardState == PageProgress, "state %ld after done 0", (long)ctx.wizardState);
    SendMessageA(wizard, WM_SFX_DONE, 1, 0);
    CHECK(ctx.wizardState == PageComplete, "state %ld after done 1", (long)ctx.wizardState);
    HWND finish = GetDlgItem(wizard, IDC_WIZ_CANCEL);
    GetWindowTextA(finish, text, sizeof text);
    CHECK(lstrcmpA(text, "&Finish") == 0, "button \"%s\"", text);
    CHECK(GetDlgItem(wizard, IDC_WIZ_PROGRESS) == NULL, "progress page controls left");
    // Progress without a progress page is only stored.
    SendMessageA(wizard, WM_SFX_PROGRESS, 321, (LPARAM) "ignored");
    CHECK(ctx.progressPermille == 321, "stored %ld", (long)ctx.progressPermille);
}

// The drain runs at most every 50 ms: a message posted just after a drain
// stays in the queue through the next call, and goes with the first call
// 50 ms on. (A thread message: it has no window to be dispatched to. Wine
// advances GetTickCount in steps of about 16 ms, hence the longer sleeps.)
static void TestDrainInterval() {
    MSG msg;
    Sleep(100);
    PumpMessages();
    DWORD drained = GetTickCount();
    PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
    PumpMessages();
    bool kept = PeekMessageA(&msg, NULL, WM_APP, WM_APP, PM_NOREMOVE);
    // A machine too slow to make the second call within the interval proves nothing.
    if (GetTickCount() - drained < 40) CHECK(kept, "drained again within 50 ms");
    Sleep(100);
    PumpMessages();
    CHECK(!PeekMessageA(&msg, NULL, WM_APP, WM_APP, PM_NOREMOVE), "not drained 100 ms after the last drain");
}

static void TestFrame(HWND wizard) {
    RECT window, client;
    GetWindowRect(wizard, &window);
    GetClientRect(wizard, &client);
    CHECK(client.right == ScaledPixels(kClientWidth) && client.bottom == ScaledPixels(kClientHeight), "client %ldx%ld", client.right,
          client.bottom);
    int w = window.right - window.left, h = window.bottom - window.top;
    CHECK(window.left == (GetSystemMetrics(SM_CXSCREEN) - w) / 2 &&
              window.top == (GetSystemMetrics(SM_CYSCREEN) - h) / 2,
          "window at %ld,%ld", window.left, window.top);
    int midY = (window.top + window.bottom) / 2, midX = (window.left + window.right) / 2;
    static const struct {
        int x, y;
    } kBorders[] = {{window.left + 1, midY}, {window.right - 2, midY}, {midX, window.bottom - 2},
                    {window.left + 1, window.bottom - 2}};
    for (const auto& b : kBorders) {
        LRESULT hit = SendMessageA(wizard, WM_NCHITTEST, 0, MAKELPARAM(b.x, b.y));
        CHECK(hit == HTNOWHERE, "border %d,%d answers %ld", b.x, b.y, (long)hit);
    }
    POINT inCaption = {midX, window.top + GetSystemMetrics(SM_CYFRAME) + 4};
    LRESULT hit = SendMessageA(wizard, WM_NCHITTEST, 0, MAKELPARAM(inCaption.x, inCaption.y));
    CHECK(hit == HTCAPTION, "caption answers %ld", (long)hit);
}

// Writes what the window shows to NAME.bmp (24 bits per pixel), for the eye
// (the Wine case turns the files into PNGs).
static void SaveWindow(HWND w, const char* name) {
    RECT r;
    GetClientRect(w, &r);
    HDC dc = GetDC(w), mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, r.right, r.bottom);
    HGDIOBJ old = SelectObject(mem, bitmap);
    SetLayout(mem, GetLayout(dc));   // a mirrored window is copied as it shows, not flipped
    BitBlt(mem, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    BITMAPINFOHEADER info = {sizeof info, r.right, r.bottom, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    DWORD row = (r.right * 3 + 3) & ~3u, size = row * r.bottom;
    BYTE* pixels = (BYTE*)HeapAlloc(GetProcessHeap(), 0, size);
    GetDIBits(mem, bitmap, 0, r.bottom, pixels, (BITMAPINFO*)&info, DIB_RGB_COLORS);
    BITMAPFILEHEADER file = {0x4D42, (DWORD)(sizeof file + sizeof info + size), 0, 0, sizeof file + sizeof info};
    char path[MAX_PATH];
    wsprintfA(path, "%s.bmp", name);
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD n;
    WriteFile(f, &file, sizeof file, &n, NULL);
    WriteFile(f, &info, sizeof info, &n, NULL);
    WriteFile(f, pixels, size, &n, NULL);
    CloseHandle(f);
    HeapFree(GetProcessHeap(), 0, pixels);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(w, dc);
}

// A control's text as shown: an & of a button, or of a static text that
// shows accelerators, only marks the next letter.
static int ShownText(HWND c, WCHAR* out, int capacity, bool* marks) {
    WCHAR cls[16];
    GetClassNameW(c, cls, 16);
    LONG style = GetWindowLongW(c, GWL_STYLE);
    *marks = lstrcmpiW(cls, L"Button") == 0 || (lstrcmpiW(cls, L"Static") == 0 && !(style & SS_NOPREFIX));
    return GetWindowTextW(c, out, capacity);
}

// Every control of the page lies inside the client area, overlaps no other
// and shows its whole text: a button on one line; a static text in the
// lines its rectangle holds (a path with an ellipsis is cut on purpose); a
// read-only box without a scroll bar in its visible lines.
static void CheckPageLayout(HWND wizard, const char* what) {
    RECT client;
    GetClientRect(wizard, &client);
    HWND controls[32];
    RECT rects[32];
    int n = 0;
    for (HWND c = GetWindow(wizard, GW_CHILD); c && n < 32; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(NULL, wizard, (POINT*)&r, 2);
        if (r.left > r.right) {   // a mirrored window gives its edges the other way round
            LONG t = r.left;
            r.left = r.right;
            r.right = t;
        }
        CHECK(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom,
              "%s: control %d at %ld,%ld-%ld,%ld outside the client area %ldx%ld", what, n, r.left, r.top, r.right,
              r.bottom, client.right, client.bottom);
        for (int i = 0; i < n; i++) {
            RECT both;
            CHECK(!IntersectRect(&both, &r, &rects[i]), "%s: controls %d and %d overlap", what, i, n);
        }
        controls[n] = c;
        rects[n++] = r;

        WCHAR text[4000], cls[16];
        bool marks;
        int length = ShownText(c, text, 4000, &marks);
        GetClassNameW(c, cls, 16);
        LONG style = GetWindowLongW(c, GWL_STYLE);
        RECT inside;
        GetClientRect(c, &inside);
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(c, WM_GETFONT, 0, 0));
        UINT prefix = marks ? 0 : DT_NOPREFIX;
        RECT need = {0, 0, inside.right, 0};
        if (lstrcmpiW(cls, L"Button") == 0) {
            DrawTextW(dc, text, length, &need, DT_CALCRECT | DT_SINGLELINE | prefix);
            CHECK(need.right <= inside.right - 4 && need.bottom <= inside.bottom, "%s: button text %d wide, %ld room",
                  what, (int)need.right, inside.right);
        } else if (lstrcmpiW(cls, L"Static") == 0 && length && (style & SS_TYPEMASK) <= SS_RIGHT &&
                   !(style & SS_PATHELLIPSIS)) {
            DrawTextW(dc, text, length, &need, DT_CALCRECT | DT_WORDBREAK | prefix);
            CHECK(need.right <= inside.right && need.bottom <= inside.bottom,
                  "%s: text %d needs %ldx%ld, has %ldx%ld", what, n - 1, need.right, need.bottom, inside.right,
                  inside.bottom);
        } else if (lstrcmpiW(cls, L"Edit") == 0 && (style & ES_MULTILINE) && !(style & WS_VSCROLL)) {
            TEXTMETRICW tm;
            GetTextMetricsW(dc, &tm);
            LRESULT lines = SendMessageW(c, EM_GETLINECOUNT, 0, 0);
            CHECK(lines * tm.tmHeight <= inside.bottom, "%s: box of %ld lines, room for %ld", what, (long)lines,
                  inside.bottom / tm.tmHeight);
        }
        SelectObject(dc, old);
        ReleaseDC(c, dc);
    }
}

// Each page at 96, 120, 144 and 192 dpi, with short texts, with the longest
// title and welcome text the builder takes, and with texts written right to
// left; a screenshot of each goes to layout-DPI-CASE-PAGE.bmp.
static void TestLayouts() {
    static const char kLongTitle[] =
        "Konstantinopoulou Grafik- und Beispieldateien f\xc3\xbcr die Ausbildung, Version 2027";
    static const char kHebrewTitle[] = "\xd7\x94\xd7\xaa\xd7\xa7\xd7\xa0\xd7\xaa \xd7\x93\xd7\x95\xd7\x92\xd7\x9e\xd7\x94";
    static const struct {
        const char* name;
        const char* title;
        int textRepeat;        // times the welcome text's sentence is repeated
    } kCases[] = {{"short", "Sample Archive", 1}, {"long", kLongTitle, 20}, {"rtl", kHebrewTitle, 2}};
    static const int kDpis[] = {96, 120, 144, 192};
    static void (*const kCreate[4])() = {CreateWelcomePage, CreateDestinationPage, CreateProgressPage,
                                         CreateCompletePage};
    CHECK(lstrlenA(kLongTitle) <= 79 + 1, "the long title has %d bytes", lstrlenA(kLongTitle));
    for (int dpi : kDpis) {
        for (const auto& c : kCases) {
            CreateFonts(dpi);
            lstrcpyA(ctx.cfgTitle, c.title);
            ctx.cfgWelcomeText[0] = 0;
            for (int i = 0; i < c.textRepeat; i++)
                lstrcatA(ctx.cfgWelcomeText, c.name[0] == 'r' ? "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d. "
                                                               : "Every text of the welcome page shows in its box. ");
            lstrcpyA(ctx.destDir, "C:\\Users\\Alexandra Konstantinopoulou\\Documents\\Contoso Graphics Samples\\"
                                  "Training Material for the Second Term of the Year\\Unpacked Files of the Archive");
            ctx.fileCount = 1234567;
            ctx.totalSize = 2147483647;
            ctx.filesExtracted = 1234567;
            ctx.failedEntries = c.name[0] == 'l' ? 12 : 0;
            HWND wizard = CreateWizardWindow();
            CHECK(wizard != NULL, "no window");
            if (!wizard) return;
            CHECK((GetWindowLongW(wizard, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) == (c.name[0] == 'r' ? WS_EX_LAYOUTRTL : 0),
                  "%s: layout direction", c.name);
            for (int page = 0; page < 4; page++) {
                ctx.wizardState = page;
                kCreate[page]();
                InvalidateRect(wizard, NULL, TRUE);
                UpdateWindow(wizard);
                Pump();
                char what[64];
                wsprintfA(what, "layout-%d-%s-%d", dpi, c.name, page);
                CheckPageLayout(wizard, what);
                SaveWindow(wizard, what);
                HWND child;
                while ((child = GetWindow(wizard, GW_CHILD)) != NULL) DestroyWindow(child);
            }
            DestroyWindow(wizard);
            Pump();
            DeleteObject((HGDIOBJ)ctx.titleFont);
            DeleteObject((HGDIOBJ)ctx.bodyFont);
        }
    }
    ctx.uiDpi = 96;
    ctx.cfgTitle[0] = ctx.cfgWelcomeText[0] = ctx.destDir[0] = 0;
}

int main() {
    ResetContext();
    ctx.hInstance = GetModuleHandleA(NULL);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WizardWndProc;
    wc.hInstance = (HINSTANCE)ctx.hInstance;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = CompletionTexts[kTextProgramTitle];
    RegisterClassA(&wc);
    TestLayouts();
    ctx.titleFont = GetStockObject(SYSTEM_FONT);
    ctx.bodyFont = GetStockObject(DEFAULT_GUI_FONT);
    ctx.titleTextHeight = 24;
    ctx.bodyTextHeight = 13;

    TestGroupedNumbers();
    TestShownText();
    TestDrainInterval();
    HWND wizard = CreateWizardWindow();
    CHECK(wizard != NULL, "no window");
    if (wizard) {
        TestFrame(wizard);
        ctx.wizardState = PageProgress;
        CreateProgressPage();
        Pump();
        TestProgressBar(wizard);
        TestProgressMessages(wizard);
        DestroyWindow(wizard);
    }
    printf("%s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
