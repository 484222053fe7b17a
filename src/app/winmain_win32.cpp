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
// all; a damaged archive or a cancelled password ends silently.
void ReportMissingArchive(ConfigResult loaded) {
    if (loaded == kConfigNoArchive)
        ShowMessage(NULL, kNoArchiveText, CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONEXCLAMATION);
}

// The command line, for deployment. Shown for /? and, unless the run is
// silent, for anything else.
const char kUsageText[] =
    "Options of this self-extractor:\n\n"
    "/S\t\tExtract without showing any window.\n"
    "/D=folder\tExtract into this folder. Unquoted it comes last\n"
    "\t\tand spaces in it need no quotes.\n"
    "/O=overwrite\tReplace existing files without asking.\n"
    "/O=skip\t\tKeep existing files without asking.\n"
    "/LOG=file\tWrite a log of the run into this file.\n"
    "/?\t\tShow this text.\n\n"
    "Exit codes: 0 all extracted, 1 some files failed,\n"
    "2 bad usage, 3 no readable archive, 4 stopped\n"
    "(cancelled, password, missing part, damaged data).\n"
    "An installer passes on its program's exit code.";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Text of the command line as the program's own text, UTF-8: the one place
// that converts it, so a folder of any characters is taken as typed. The path
// limit counts UTF-16 units, as the command line holds them. (CP_UTF8 takes
// neither WC_NO_BEST_FIT_CHARS nor the lost-character check.)
int32_t CommandLineText(char* out, int32_t cap, const wchar_t* text, int32_t length) {
    if (length > kPathChars || length <= 0) return 0;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, out, cap - 1, NULL, NULL);
    if (n <= 0) return 0;
    out[n] = 0;
    return 1;
}

// One word of the command line by the rules of the C runtime, which
// PowerShell and Python quote for: blanks end it outside quotes; 2n
// backslashes before a quote stand for n and the quote opens or closes a
// quoted part, 2n+1 for n and a plain quote; other backslashes are plain.
// Returns the word's length in out (cap units), -1 when it does not fit.
int32_t NextWord(const wchar_t** line, wchar_t* out, int32_t cap) {
    const wchar_t* p = *line;
    int32_t n = 0;
    bool quoted = false;
    auto put = [&](wchar_t c, int32_t times) {
        for (int32_t i = 0; i < times; i++) {
            if (n < cap) out[n] = c;
            n++;
        }
    };
    while (*p && (quoted || !IsBlank(*p))) {
        int32_t slashes = 0;
        while (*p == L'\\') slashes++, p++;
        if (*p == L'"') {
            put(L'\\', slashes / 2);
            if (slashes % 2) {
                put(L'"', 1);
            } else if (quoted && p[1] == L'"') {
                put(L'"', 1);    // "" inside quotes: one quote, and the quoted part goes on
                p++;
            } else {
                quoted = !quoted;
            }
            p++;
        } else {
            put(L'\\', slashes);
            if (!*p || (!quoted && IsBlank(*p))) break;
            put(*p++, 1);
        }
    }
    *line = p;
    return n < cap ? n : -1;
}

// A switch "/NAME=" at the start of word, in either case.
bool HasSwitch(const wchar_t* word, const wchar_t* name) {
    int32_t i = 0;
    for (; name[i]; i++)
        if ((word[i] | 0x20) != (name[i] | 0x20)) return false;
    return true;
}

struct CommandLine {
    int32_t silent, help;
    int32_t overwriteRule;
    char folder[kPathSize];
    char log[kPathSize];
};

// Reads the switches behind the program's name, in any order. /D= unquoted
// takes the rest of the line (blanks at its end dropped), as it always did;
// quoted, as a whole ("/D=C:\x y") or its folder alone (/D="C:\x y"), it is
// one word like the others. Returns 0 for an unknown switch or word, and for
// a folder or log name that is empty or longer than the path limit (in
// UTF-16 units); the switches it knows are read all the same.
int32_t ReadCommandLine(CommandLine* c) {
    const wchar_t* p = GetCommandLineW();
    // The program's name: quoted up to the closing quote, else up to a blank.
    if (*p == L'"') {
        for (p++; *p && *p != L'"'; p++) {}
        if (*p) p++;
    } else {
        while (*p && !IsBlank(*p)) p++;
    }
    wchar_t word[2 * kPathChars + 8];
    // After a word it does not know it reads on, so that a /S behind it
    // still keeps the run silent.
    int32_t understood = 1;
    for (;;) {
        while (IsBlank(*p)) p++;
        if (!*p) return understood;
        if (HasSwitch(p, L"/D=") && p[3] != L'"') {
            p += 3;
            const wchar_t* end = p + lstrlenW(p);
            while (end > p && IsBlank(end[-1])) end--;
            return CommandLineText(c->folder, kPathSize, p, (int32_t)(end - p)) && understood;
        }
        int32_t n = NextWord(&p, word, 2 * kPathChars + 7);
        if (n < 0) {
            understood = 0;
            continue;
        }
        word[n] = 0;
        if (n == 2 && HasSwitch(word, L"/S")) {
            c->silent = 1;
        } else if (n == 2 && word[0] == L'/' && word[1] == L'?') {
            c->help = 1;
        } else if (HasSwitch(word, L"/D=")) {
            understood &= CommandLineText(c->folder, kPathSize, word + 3, n - 3);
        } else if (HasSwitch(word, L"/LOG=")) {
            understood &= CommandLineText(c->log, kPathSize, word + 5, n - 5);
        } else if (HasSwitch(word, L"/O=") && lstrcmpiW(word + 3, L"overwrite") == 0) {
            c->overwriteRule = kOverwriteAll;
        } else if (HasSwitch(word, L"/O=") && lstrcmpiW(word + 3, L"skip") == 0) {
            c->overwriteRule = kOverwriteNone;
        } else {
            understood = 0;
        }
    }
}

// A relative folder (out, ab\cd, ..\x) is taken under the current folder, so
// that the wizard shows, and the log names, where the files go.
void MakeAbsolute(char* folder) {
    WCHAR wide[kPathChars + 1], full[kPathChars + 1];
    if (!OsWiden(folder, wide, kPathChars + 1)) return;
    DWORD n = GetFullPathNameW(wide, kPathChars + 1, full, NULL);
    if (n > 0 && n <= kPathChars) OsNarrow(full, folder, kPathSize);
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

// Everything after the command line; returns the exit code.
int32_t Run(CommandLine* line) {
    ConfigResult loaded = LoadConfiguration();
    if (loaded != kConfigReady) {
        if (ctx.stopReason == kStopReadFailed && ctx.cfgEncrypted) {
            // At start-up only the temporary body file fails so; it stands
            // in the temporary folder (the current one when there is none).
            char here[kPathSize], text[kPathSize + 80];
            if (ctx.tempParent[0]) TextCopy(here, ctx.tempParent, kPathSize);
            else if (!OsGetCurrentDir(here, kPathSize)) here[0] = 0;
            TextFormat(text, sizeof text, "Cannot write a temporary file in %s.", here);
            ShowMessage(NULL, text, CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONERROR);
        }
        ReportMissingArchive(loaded);
        // A body password not given, or a temporary file that cannot be
        // made, stopped the run; otherwise there is no archive to read.
        return loaded == kConfigStopped ? kExitStopped : kExitNoArchive;
    }
    if (ctx.stopReason == kStopZip64) {
        ShowMessage(NULL, "This archive is too large or ZIP64.",
                    CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONERROR);
        ShutDown();
        return kExitStopped;
    }
    if (line->silent) ctx.cfgUnattended = 1;
    // The rule answers the question: it is asked (and so answered) for every
    // existing file, and never to replace one.
    ctx.overwriteRule = (uint8_t)line->overwriteRule;
    if (line->overwriteRule == kOverwriteNone) ctx.cfgConfirmOverwrite = 1;
    if (line->overwriteRule == kOverwriteAll) ctx.cfgConfirmOverwrite = 0;
    if (line->folder[0]) TextCopy(ctx.cfgDefaultDir, line->folder, kPathSize);
    if (ctx.cfgDefaultDir[0]) MakeAbsolute(ctx.cfgDefaultDir);
    // An installer extracts without the wizard, into a private folder unless
    // /D= names one.
    if (ctx.cfgRunAndWait) {
        ctx.cfgUnattended = 1;
        if (!line->folder[0] && !MakeInstallerFolder()) {
            ShowMessage(NULL, "Cannot create a folder in the temporary folder.",
                        CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONERROR);
            ShutDown();
            return kExitStopped;
        }
    }
    if (!ctx.cfgRunAndWait || line->folder[0]) ChooseDestination();
    LogLine("extracting into ", ctx.destDir);
    CreateFonts(0);

    int32_t code;
    if (ctx.cfgUnattended) {
        RunUnattended();
        code = UnattendedExitCode();
    } else {
        // Without a window nothing would ever post the quit message.
        if (!CreateWizardWindow()) {
            ShutDown();
            return kExitStopped;
        }
        CreateWelcomePage();
        MSG msg;
        while (GetMessageW(&msg, NULL, 0, 0) > 0) {
            if (TakeWizardInput(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        code = RunExitCode();
    }
    ShutDown();
    return code;
}

}  // namespace

// The workers that close the extracted files. On Windows a close waits
// while the virus scanner looks at the new file (milliseconds); a few
// workers keep the closes of a tree of small files off the writing thread.
#ifndef SFX_CLOSE_THREADS
#define SFX_CLOSE_THREADS 8
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    ResetContext();
    ctx.entryPassword[0] = 0;
    ctx.hInstance = instance;
    ctx.closeThreads = SFX_CLOSE_THREADS;
    // A decrypted body goes to the user's temporary folder, never the current one.
    WCHAR temp[kPathChars + 1];
    DWORD t = GetTempPathW(kPathChars + 1, temp);
    if (t > 0 && t <= kPathChars) OsNarrow(temp, ctx.tempParent, kPathSize);
    WCHAR self[kPathChars + 1];
    DWORD n = GetModuleFileNameW(instance, self, kPathChars + 1);
    // A cut path (the call leaves it unterminated on older systems) names no file.
    if (n == 0 || n > kPathChars) return kExitNoArchive;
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
    if (!RegisterClassW(&wc)) return kExitNoArchive;

    // Read before the archive, so that a mistyped switch extracts nothing and
    // asks for no password.
    CommandLine line = {};
    int32_t understood = ReadCommandLine(&line);
    ctx.silent = (uint8_t)line.silent;
    if (!understood || line.help) {
        // /? asks for the text; anything else is shown it too, but a silent
        // run shows nothing.
        if (line.help || !ctx.silent)
            ShowMessage(NULL, kUsageText, CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONINFORMATION);
        return understood ? kExitOk : kExitUsage;
    }
    if (line.log[0] && !OpenRunLog(line.log)) {
        if (!ctx.silent) {
            char text[kPathSize + 40];
            TextFormat(text, sizeof text, "Cannot write the log file %s.", line.log);
            ShowMessage(NULL, text, CompletionTexts[kTextProgramTitle], MB_OK | MB_ICONERROR);
        }
        return kExitUsage;
    }
    int32_t code = Run(&line);
    FinishRunLog(code);
    return code;
}
