// swapfolder: another program at work in the destination, for the Wine race
// case: it renames a folder away whenever Windows lets it, so that a helper
// on the Linux side (Wine makes no links) puts a link to a folder outside in
// its place and, a moment later, the folder back.
//
//   swapfolder.exe FOLDER STOP
//
// The rename is a Win32 call, so Windows' sharing rules decide whether it
// may: a folder the extractor holds refuses. A rename is tried again once
// FOLDER.away is gone (the helper has put the folder back), until STOP
// exists; the last line of the output counts the tries and the renames.
#include <windows.h>

#include <stdio.h>

namespace {

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    char away[MAX_PATH];
    wsprintfA(away, "%s.away", argv[1]);
    long tries = 0, renames = 0;
    while (!Exists(argv[2])) {
        if (Exists(away)) {
            Sleep(1);
            continue;
        }
        tries++;
        if (MoveFileExA(argv[1], away, 0)) renames++;
    }
    printf("%ld tries, %ld renames\n", tries, renames);
    return 0;
}
