// Program entry of the stub: records its own path, reads its command line and
// the configuration behind its image, picks the default destination, creates
// the fonts and either extracts unattended or runs the wizard until its window
// is gone.
#include "ui/wizard_win32.h"

#include "base/text.h"
#include "container/container.h"
#include "os/os.h"
#include "resource.h"
#include "base/ui.h"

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
        ShowMessage(NULL, kNoArchiveText, CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONEXCLAMATION);
}

// The command line, for deployment: /S as the unattended flag, /D=FOLDER in
// place of the configured folder. Shown for /? and for anything else.
const char kUsageText[] =
    "Options of this self-extractor:\n\n"
    "/S\t\tExtract without showing the wizard.\n"
    "/D=folder\tExtract into this folder. It comes last;\n"
    "\t\tspaces in it need no quotes.\n"
    "/?\t\tShow this text.";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Text of the command line as the program's own text, UTF-8: the one place
// that converts it, so a folder of any characters is taken as typed. The path
// limit counts UTF-16 units, as the command line holds them. (CP_UTF8 takes
// neither WC_NO_BEST_FIT_CHARS nor the lost-character check.)
int32_t CommandLineText(char* out, int32_t cap, const wchar_t* text, int32_t length) {
    if (length > kPathChars) return 0;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, out, cap - 1, NULL, NULL);
    if (n <= 0) return 0;
    out[n] = 0;
    return 1;
}

// Reads the switches behind the program's name into *silent and folder
// (kPathSize bytes). Returns 0 for /?, for an unknown switch or word, and for
// a folder that is empty or longer than the path limit (in UTF-16 units).
int32_t ReadCommandLine(int32_t* silent, char* folder) {
    const wchar_t* p = GetCommandLineW();
    // The program's name: quoted up to the closing quote, else up to a blank.
    if (*p == L'"') {
        for (p++; *p && *p != L'"'; p++) {}
        if (*p) p++;
    } else {
        while (*p && !IsBlank(*p)) p++;
    }
    for (;;) {
        while (IsBlank(*p)) p++;
        if (!*p) return 1;
        wchar_t c = p[0] == L'/' ? (wchar_t)(p[1] | 0x20) : 0;   // switch letters in either case
        if (c == L's' && (!p[2] || IsBlank(p[2]))) {
            *silent = 1;
            p += 2;
        } else if (c == L'd' && p[2] == L'=') {
            p += 3;
            const wchar_t* end = p + lstrlenW(p);
            while (end > p && IsBlank(end[-1])) end--;
            if (end - p >= 2 && p[0] == L'"' && end[-1] == L'"') {   // quoted anyway
                p++;
                end--;
            }
            return CommandLineText(folder, kPathSize, p, (int32_t)(end - p));
        } else {
            return 0;
        }
    }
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

void ShutDown() {
    DeleteObject((HGDIOBJ)ctx.titleFont);
    DeleteObject((HGDIOBJ)ctx.bodyFont);
    if (ctx.volHandle >= 0) {
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
    }
    // The folder of a decrypted archive body, which went with volHandle.
    RemoveTempFolder();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    ResetContext();
    ctx.entryPassword[0] = 0;
    ctx.hInstance = instance;
    // A decrypted body goes to the user's temporary folder, never the current one.
    WCHAR temp[kPathChars + 1];
    DWORD t = GetTempPathW(kPathChars + 1, temp);
    if (t > 0 && t <= kPathChars) OsNarrow(temp, ctx.tempParent, kPathSize);
    WCHAR self[kPathChars + 1];
    DWORD n = GetModuleFileNameW(instance, self, kPathChars + 1);
    // A cut path (the call leaves it unterminated on older systems) names no file.
    if (n == 0 || n > kPathChars) return 0;
    self[n] = 0;
    OsNarrow(self, ctx.selfPath, kPathSize);

    WCHAR className[kTitleSize];
    OsWiden(CompletionTexts[kTextProgramTitle], className, kTitleSize);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WizardWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SFX));
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    // The system colour itself, not a brush of its value: it follows a change
    // of the colour scheme.
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = className;
    if (!RegisterClassW(&wc)) return 0;

    // Read before the archive, so that a mistyped switch extracts nothing and
    // asks for no password.
    int32_t silent = 0;
    char folder[kPathSize];
    folder[0] = 0;
    if (!ReadCommandLine(&silent, folder)) {
        ShowMessage(NULL, kUsageText, CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    if (!LoadConfiguration()) {
        if (ctx.stopReason == kStopReadFailed && ctx.cfgEncrypted) {
            // At start-up only the temporary body file fails so; it stands
            // in the temporary folder (the current one when there is none).
            char here[kPathSize], text[kPathSize + 80];
            if (ctx.tempParent[0]) TextCopy(here, ctx.tempParent, kPathSize);
            else if (!OsGetCurrentDir(here, kPathSize)) here[0] = 0;
            TextFormat(text, sizeof text, "Cannot write a temporary file in %s.", here);
            ShowMessage(NULL, text, CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONERROR);
        }
        ReportMissingArchive();
        return 0;
    }
    if (ctx.stopReason == kStopZip64) {
        ShowMessage(NULL, "This ZIP64 archive cannot be extracted.",
                    CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONERROR);
        ShutDown();
        return 0;
    }
    if (silent) ctx.cfgUnattended = 1;
    if (folder[0]) TextCopy(ctx.cfgDefaultDir, folder, kPathSize);
    ChooseDestination();
    CreateFonts(0);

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
            if (TakeWizardInput(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    ShutDown();
    return 1;
}
