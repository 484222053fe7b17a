// Checks of the wizard's window procedure and drawing that need a real
// window but no extraction: number grouping, the progress bar's split, the
// private messages, keys on the progress page, the fixed frame and centring,
// the interval of the queue drain.
// Runs under Wine (or Windows); prints each failure and exits with 1 if any.
#include <stdio.h>

#include "base/context.h"
#include "resource.h"
#include "base/ui.h"
#include "ui/wizard_win32.h"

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
        char out[14];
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

// Colour of the bar's inner row at x (client coordinates of the bar control).
static COLORREF BarPixel(int x) {
    HWND bar = (HWND)ctx.hwndProgressBar;
    RECT r;
    GetClientRect(bar, &r);
    HDC dc = GetDC(bar);
    COLORREF c = GetPixel(dc, x, r.bottom / 2);
    ReleaseDC(bar, dc);
    return c;
}

static void TestProgressBar(HWND wizard) {
    RECT r;
    GetClientRect((HWND)ctx.hwndProgressBar, &r);
    int left = 1, right = r.right - 1;   // inside the frame
    static const struct {
        int32_t permille;
        int32_t drawnAs;   // values past 1000 (an entry written twice) are drawn as a full bar, below 0 as empty
    } kCases[] = {{0, 0}, {500, 500}, {1000, 1000}, {250, 250}, {1700, 1000}, {1001, 1000}, {-300, 0}};
    SendMessageA(wizard, WM_SFX_PROGRESS, 0, 0);
    COLORREF frameLeft = BarPixel(0), frameRight = BarPixel(r.right - 1);
    for (const auto& c : kCases) {
        SendMessageA(wizard, WM_SFX_PROGRESS, c.permille, 0);
        CHECK(ctx.progressPermille == c.permille, "stored %ld", (long)ctx.progressPermille);
        // Neither part of the bar runs over the frame.
        CHECK(BarPixel(0) == frameLeft && BarPixel(r.right - 1) == frameRight, "%ld: frame drawn over",
              (long)c.permille);
        int xs = left + (right - left) * c.drawnAs / 1000;
        if (xs > left) CHECK(BarPixel(xs - 1) == RGB(0, 0, 255), "%ld: last blue pixel", (long)c.permille);
        if (xs < right) CHECK(BarPixel(xs) == RGB(255, 255, 255), "%ld: first white pixel", (long)c.permille);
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
    CHECK(BarPixel(1) == RGB(255, 255, 255), "bar emptied");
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
    CHECK(lstrcmpA(text, "Finish") == 0, "button \"%s\"", text);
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
    CHECK(client.right == kClientWidth && client.bottom == kClientHeight, "client %ldx%ld", client.right,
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

int main() {
    ResetContext();
    ctx.hInstance = GetModuleHandleA(NULL);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WizardWndProc;
    wc.hInstance = (HINSTANCE)ctx.hInstance;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(LTGRAY_BRUSH);
    wc.lpszClassName = CompletionTexts[kTextProgramTitle];
    RegisterClassA(&wc);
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
