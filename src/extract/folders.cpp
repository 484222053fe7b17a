// Folder creation: the parents of an output file, and a whole destination tree.
#include "extract/extract.h"
#include "app/text.h"
#include "os/os.h"

void CreateParentFolders(char* path) {
    // The first three characters (a drive prefix such as C:\) are never taken
    // as a separator; the last component, the file's own name, is never made.
    if (TextLength(path) < 3) return;
    for (char* p = path + 3; *p; p++) {
        if (*p != '\\') continue;
        *p = 0;
        OsCreateDirectory(path);
        *p = '\\';
    }
}

int32_t CreateFolderTree(const char* path) {
    int32_t len = TextLength(path);
    if (len < 4) return 0;       // a bare drive such as C:\ or C: ends the recursion
    // Parent = drive part + directory part up to the last separator of either kind.
    char parent[kPathSize];
    int32_t last = -1;
    for (int32_t i = 0; i < len; i++)
        if (path[i] == '\\' || path[i] == '/') last = i;
    int32_t keep = last + 1;
    if (keep >= kPathSize) keep = kPathSize - 1;
    for (int32_t i = 0; i < keep; i++) parent[i] = path[i];
    parent[keep] = 0;
    // A trailing separator of either kind goes, so the parent is always shorter
    // than the path and the recursion ends.
    if (keep > 0 && (parent[keep - 1] == '\\' || parent[keep - 1] == '/')) parent[keep - 1] = 0;
    // With no separator the parent is only the drive part ("C:" of "C:x") or empty.
    if (last < 0) {
        int32_t drive = (len >= 2 && path[1] == ':') ? 2 : 0;
        parent[drive] = 0;
        if (drive) parent[0] = path[0], parent[1] = ':';
    }
    CreateFolderTree(parent);
    return OsCreateDirectory(path);
}
