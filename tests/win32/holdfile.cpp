// holdfile: holds a file open as a program that an installer started and
// left running would, for the Wine case of installer mode.
//
//   holdfile.exe FILE MILLISECONDS READY DONE
//
// Creates FILE (no sharing, so it can be neither deleted nor opened by
// anyone else), then creates READY, sleeps, closes FILE and creates DONE.
#include <windows.h>

#include <stdlib.h>

namespace {

void Touch(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) return 1;
    Touch(argv[3]);
    Sleep((DWORD)atoi(argv[2]));
    CloseHandle(held);
    Touch(argv[4]);
    return 0;
}
