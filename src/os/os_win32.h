// The Win32 side of the OS layer: the conversions between the program's UTF-8
// text and the UTF-16 of the wide API, for the user interface. Only
// *_win32.cpp files include it.
#ifndef SFX_OS_OS_WIN32_H
#define SFX_OS_OS_WIN32_H

#include <windows.h>

#include "os/os.h"

// UTF-8 to UTF-16 into out of capacity units; returns its length in units,
// 0 with out empty when it does not fit.
int32_t OsWiden(const char* text, WCHAR* out, int32_t capacity);
// UTF-16 to UTF-8 into out of capacity bytes; 0, with out empty, when it does
// not fit.
int32_t OsNarrow(const WCHAR* text, char* out, int32_t capacity);

#endif
