/* createfiles: the floor of file creation under a Windows layer.
 *
 *   createfiles.exe FOLDER FILES [FOLDERS]
 *
 * Creates FOLDER, FOLDERS sub-folders in it (default 0) and FILES empty files
 * spread over them, each with one CreateFileA and one CloseHandle, the least
 * an extractor must do per file. Its wall time, minus nothing, is what any
 * extractor of that many files pays before it writes a byte. Exit code 0 when
 * every file was created. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    char path[MAX_PATH];
    long files, folders, i;
    if (argc < 3) {
        fprintf(stderr, "usage: createfiles FOLDER FILES [FOLDERS]\n");
        return 2;
    }
    files = atol(argv[2]);
    folders = argc > 3 ? atol(argv[3]) : 0;
    CreateDirectoryA(argv[1], NULL);
    for (i = 0; i < folders; i++) {
        wsprintfA(path, "%s\\d%ld", argv[1], i);
        if (!CreateDirectoryA(path, NULL)) return 1;
    }
    for (i = 0; i < files; i++) {
        HANDLE h;
        if (folders > 0)
            wsprintfA(path, "%s\\d%ld\\f%ld", argv[1], i % folders, i);
        else
            wsprintfA(path, "%s\\f%ld", argv[1], i);
        h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) return 1;
        CloseHandle(h);
    }
    return 0;
}
