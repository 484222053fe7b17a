// The Win32 side of the user interface: the wizard window, its pages, the
// prompts' helpers and the unattended run. Only *_win32.cpp files include it.
#ifndef SFX_UI_WIZARD_WIN32_H
#define SFX_UI_WIZARD_WIN32_H

#include <windows.h>
#include <stdint.h>

#include "base/context.h"
#include "os/os_win32.h"

// The wizard's pages, the values of ctx.wizardState.
enum { PageWelcome = 0, PageDestination = 1, PageProgress = 2, PageComplete = 3 };

// Client area of the wizard window, pixels at 96 dpi (ScaledPixels gives
// them at the screen's dpi; a title of several lines adds ctx.titleExtra to
// the height).
enum { kClientWidth = 430, kClientHeight = 200 };

// Window procedure of the wizard class; registered by WinMain.
LRESULT CALLBACK WizardWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Creates the wizard window as start-up does and stores it in ctx.hwndMain.
HWND CreateWizardWindow();

// Drains the queue once (so the page is painted) and runs ExtractAll, so that
// a close request or a quit message arriving meanwhile stops the extraction
// instead of tearing the window down underneath it.
void RunExtraction();
// Posts again a quit message that PumpMessages removed from the queue; returns
// 1 when there was one.
int32_t RepostPendingQuit();

// UTF-8 texts through the wide API (text_win32.cpp): a window's text, set and
// read (the read is cut to capacity bytes), and a message box. What is only
// shown has its hidden format characters shown by their codes (WidenShown);
// what the user may edit and the program reads back (SetEditTextOf) not.
int32_t WidenShown(const char* text, WCHAR* out, int32_t capacity);  // its length in units
void SetTextOf(HWND window, const char* text);
void SetEditTextOf(HWND window, const char* text);
void GetTextOf(HWND window, char* out, int32_t capacity);
int ShowMessage(HWND owner, const char* text, const char* caption, UINT style);
// The box that says the destination folder (ctx.destDir) could not be made.
void ShowFolderFailure(HWND owner);
// The folder browser: the folder chosen goes into target. 0 when none was.
int32_t BrowseForFolder(HWND owner, const WCHAR* title, HWND target);

// Takes a message of the thread's queue before it is dispatched: Enter,
// Escape, Tab and the accelerators of the wizard's controls. Returns 1 when it
// has handled it (wizard_win32.cpp).
int32_t TakeWizardInput(MSG* msg);

// Pages (pages_win32.cpp).
// The title and body fonts at dpi (0: the screen's, which ctx.uiDpi then holds).
void CreateFonts(int32_t dpi);
int32_t ScaledPixels(int32_t pixelsAt96);
void CreateWelcomePage();
void DestroyWelcomePage();
void CreateDestinationPage();
void DestroyDestinationPage();
void FocusDestination();         // the folder box, its text selected
void CreateProgressPage();
void DestroyProgressPage();
void CreateCompletePage();
// "N files were extracted to FOLDER" (destDir) into out.
void DescribeExtracted(char* out, int32_t capacity);
void PaintPage(HDC dc);          // the lines between the controls of the current page
void ShowProgress();             // ctx.progressPermille on the progress page's bar
void FormatGroupedNumber(int32_t value, char* out);   // out: at least 32 bytes
void CenterWindow(HWND hwnd);

#ifdef SFX_TEXT_PROBE
// Test builds only (probe_win32.cpp): what a control's text needs.
enum { WM_SFX_TEXT_PROBE = WM_USER + 600 };
const LRESULT kProbeAnswered = (LRESULT)0x80000000u;
LRESULT ProbeTextExtent(HWND control, LPARAM request);
#endif

// Unattended extraction and the launch after extraction (unattended_win32.cpp).
void RunUnattended();
int32_t UnattendedExitCode();             // RunExitCode, or the installer program's exit code
void LaunchRunAfter(HWND owner);
// Installer mode (installer_win32.cpp): makes the private folder of the run
// (into ctx.destDir; 0 when none can be made) after removing those that
// earlier runs left; runs the program, waits and removes the folder. Returns
// the program's exit code, or -1 when it could not be started.
int32_t MakeInstallerFolder();
int32_t RunInstaller();

// The record of the run (report_win32.cpp): the log of /LOG=FILE (UTF-8, one
// line per entry and message), the outcome of each entry as the prompts learn
// it, and the exit code (ExitCode) of the extraction.
int32_t OpenRunLog(const char* path);     // 1 opened
void LogMessage(const char* text);        // a message box's text (shown or not)
void LogLine(const char* what, const char* text); // a line: what, then text
void NoteEntryFailed(const char* text);   // the error box's text for the entry in hand
// An entry whose close failed after the record had taken it up (path):
// the entry in hand, or one written down as extracted, now not extracted.
void NoteEntryFailedAtClose(const char* path, const char* text);
void NoteEntryKept();                     // the existing file of the entry in hand stays
void NoteRunDone();                       // the extraction reached its end
int32_t RunExitCode();
void FinishRunLog(int32_t exitCode);      // the result and the exit code; closes the log

#endif
