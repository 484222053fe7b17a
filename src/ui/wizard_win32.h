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

// Client area of the wizard window, pixels.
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

// Pages (pages_win32.cpp).
void CreateWelcomePage();
void DestroyWelcomePage();
void CreateDestinationPage();
void DestroyDestinationPage();
void CreateProgressPage();
void DestroyProgressPage();
void CreateCompletePage();
void PaintWelcomePage(HDC dc);
void PaintDestinationPage(HDC dc);
void PaintProgressPage(HDC dc);
void PaintCompletePage(HDC dc);
void PaintProgressBar();
void FormatGroupedNumber(int32_t value, char* out);   // out: at least 14 bytes
void CenterWindow(HWND hwnd);

// Unattended extraction and the launch after extraction (unattended_win32.cpp).
void RunUnattended();
void LaunchRunAfter(HWND owner);

#endif
