// resinfo: what Windows itself reads of a program's icon and version
// resources, for the Wine tests of mksfx --icon and --version-info.
//
//   resinfo.exe FILE
//
// Prints, in UTF-8, one line each:
//   icons N                      icon groups (ExtractIconExW)
//   large WxH RRGGBB             the first group's large icon as Explorer takes
//                                it (size, colour of the centre pixel)
//   image WxH RRGGBB             each image of the first group, loaded at its
//                                own size (LoadImageW)
//   fixed FILEVERSION PRODUCTVERSION   VS_FIXEDFILEINFO as a.b.c.d
//   translation LLLLCCCC         the first language and code page
//   KEY=VALUE                    each string the version resource holds, for
//                                the keys mksfx knows
// Lines for what is absent are left out; exit code 2 on bad usage.
#include <windows.h>

#include <stdio.h>

namespace {

const wchar_t* const kKeys[] = {L"ProductName", L"FileDescription", L"CompanyName", L"LegalCopyright",
                                L"ProductVersion", L"FileVersion", L"OriginalFilename", L"InternalName",
                                L"LegalTrademarks", L"Comments"};

void PrintUtf8(const wchar_t* s) {
    char buf[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, buf, sizeof buf, NULL, NULL);
    if (n > 0) fputs(buf, stdout);
}

void PrintIcon(const char* which, HICON icon) {
    ICONINFO info;
    if (!icon || !GetIconInfo(icon, &info)) return;
    BITMAP bm;
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    HDC dc = CreateCompatibleDC(NULL);
    HGDIOBJ old = SelectObject(dc, info.hbmColor);
    COLORREF c = GetPixel(dc, bm.bmWidth / 2, bm.bmHeight / 2);
    SelectObject(dc, old);
    DeleteDC(dc);
    printf("%s %ldx%ld %02X%02X%02X\n", which, bm.bmWidth, bm.bmHeight, GetRValue(c), GetGValue(c), GetBValue(c));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
}

BOOL CALLBACK FirstGroup(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
    *(LPWSTR*)out = name;
    return FALSE;
}

// The group directory (GRPICONDIR) lists each image's width; 0 means 256.
void PrintImages(const wchar_t* path) {
    HMODULE mod = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!mod) return;
    LPWSTR group = NULL;
    EnumResourceNamesW(mod, (LPCWSTR)RT_GROUP_ICON, FirstGroup, (LONG_PTR)&group);
    HRSRC r = group ? FindResourceW(mod, group, (LPCWSTR)RT_GROUP_ICON) : NULL;
    const BYTE* dir = r ? (const BYTE*)LockResource(LoadResource(mod, r)) : NULL;
    DWORD size = r ? SizeofResource(mod, r) : 0;
    for (DWORD i = 0; dir && 6 + 14 * (i + 1) <= size && i < *(const WORD*)(dir + 4); i++) {
        int w = dir[6 + 14 * i] ? dir[6 + 14 * i] : 256;
        PrintIcon("image", (HICON)LoadImageW(mod, group, IMAGE_ICON, w, w, 0));
    }
    FreeLibrary(mod);
}

void PrintVersion(const wchar_t* path) {
    DWORD handle = 0, size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return;
    static BYTE data[65536];
    if (size > sizeof data || !GetFileVersionInfoW(path, 0, size, data)) return;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT len = 0;
    if (VerQueryValueW(data, L"\\", (void**)&fixed, &len) && len >= sizeof *fixed)
        printf("fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
               LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    WORD* tr = NULL;
    if (!VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&tr, &len) || len < 4) return;
    printf("translation %04X%04X\n", tr[0], tr[1]);
    for (const wchar_t* key : kKeys) {
        wchar_t query[128];
        wsprintfW(query, L"\\StringFileInfo\\%04X%04X\\%s", tr[0], tr[1], key);
        wchar_t* value = NULL;
        if (!VerQueryValueW(data, query, (void**)&value, &len)) continue;
        PrintUtf8(key);
        fputs("=", stdout);
        PrintUtf8(value);
        fputs("\n", stdout);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) {
        fprintf(stderr, "usage: resinfo FILE\n");
        return 2;
    }
    UINT groups = ExtractIconExW(argv[1], -1, NULL, NULL, 0);
    printf("icons %u\n", groups);
    if (groups > 0) {
        HICON large = NULL;
        ExtractIconExW(argv[1], 0, &large, NULL, 1);
        PrintIcon("large", large);
        PrintImages(argv[1]);
    }
    PrintVersion(argv[1]);
    return 0;
}
