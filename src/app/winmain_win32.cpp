// Program entry of the stub: records its own path, reads the configuration
// behind its image, picks the default destination, creates the fonts and
// either extracts unattended or runs the wizard until its window is gone.
#include "ui/wizard_win32.h"

#include "app/text.h"
#include "container/container.h"
#include "os/os.h"
#include "resource.h"
#include "ui/ui.h"

namespace {

// Shown when the stub runs on its own: its file carries no archive at all.
const char kNoArchiveText[] =
    "This file contains no archive to extract. It is the bare self-extractor program; "
    "an archive has to be added to it first.";

// LoadConfiguration failed: tell the user only when the file has no marker at
// all (it then leaves archivePos at 0, the marker search's answer); a damaged
// archive or a cancelled password ends silently.
void ReportMissingArchive() {
    if (ctx.archivePos == 0 && !ctx.cancelFlag)
        ShowMessage(NULL, kNoArchiveText, CompletionTexts[0], MB_OK | MB_ICONEXCLAMATION);
}

void ChooseDestination() {
    if (ctx.cfgDefaultDir[0]) {
        TextCopy(ctx.destDir, ctx.cfgDefaultDir, kPathSize);
        return;
    }
    if (ctx.cfgUnattended) {
        TextCopy(ctx.destDir, ".", kPathSize);
        return;
    }
    // A value that does not fit (the call then reports the size it needs) or an
    // empty one is not used.
    WCHAR temp[kPathChars + 1];
    DWORD n = GetEnvironmentVariableW(L"TEMP", temp, kPathChars + 1);
    if (n == 0 || n > kPathChars || !OsNarrow(temp, ctx.destDir, kPathSize)) TextCopy(ctx.destDir, "C:\\", kPathSize);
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

void CreateFonts() {
    HDC dc = CreateCompatibleDC(NULL);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    HGDIOBJ previous = GetCurrentObject(dc, OBJ_FONT);
    HFONT title = MakeFont(16, dpi, FW_BOLD, "Arial");
    ctx.titleFont = title;
    ctx.titleTextHeight = TextHeightIn(dc, title);
    HFONT body = MakeFont(8, dpi, FW_NORMAL, "MS Sans Serif");
    if (!body) body = MakeFont(8, dpi, FW_NORMAL, "Arial");
    ctx.bodyFont = body;
    ctx.bodyTextHeight = TextHeightIn(dc, body);
    SelectObject(dc, previous);
    DeleteDC(dc);
}

void ShutDown() {
    DeleteObject((HGDIOBJ)ctx.titleFont);
    DeleteObject((HGDIOBJ)ctx.bodyFont);
    DeleteObject((HGDIOBJ)ctx.backgroundBrush);
    if (ctx.volHandle >= 0) {
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
    // A decrypted archive body left behind by a stopped extraction.
    char temp[20];
    TextFormatNumber(temp, sizeof temp, "temp%d.fxe", ctx.volNumber);
    OsDeleteFile(temp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    ResetContext();
    ctx.entryPassword[0] = 0;
    ctx.hInstance = instance;
    ctx.backgroundBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    WCHAR self[kPathChars + 1];
    DWORD n = GetModuleFileNameW(instance, self, kPathChars + 1);
    // A cut path (the call leaves it unterminated on older systems) names no file.
    if (n == 0 || n > kPathChars) return 0;
    self[n] = 0;
    OsNarrow(self, ctx.selfPath, kPathSize);

    WCHAR className[kTitleSize];
    OsWiden(CompletionTexts[0], className, kTitleSize);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WizardWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SFX));
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)ctx.backgroundBrush;
    wc.lpszClassName = className;
    if (!RegisterClassW(&wc)) return 0;

    if (!LoadConfiguration()) {
        ReportMissingArchive();
        return 0;
    }
    ChooseDestination();
    CreateFonts();

    if (ctx.cfgUnattended) {
        RunUnattended();
    } else {
        // Without a window nothing would ever post the quit message.
        if (!CreateWizardWindow()) {
            ShutDown();
            return 0;
        }
        CreateWelcomePage();
        MSG msg;
        while (GetMessageW(&msg, NULL, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    ShutDown();
    return 1;
}
