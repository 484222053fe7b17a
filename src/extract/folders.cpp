// Folder creation: the parents of an output file, and a whole destination tree.
#include "base/text.h"
#include "extract/extract.h"
#include "os/os.h"

void ReleaseFolders() {
    while (ctx.heldFolderCount > 0) OsReleaseFolder(ctx.heldFolders[--ctx.heldFolderCount]);
}

int32_t CreateParentFolders(char* path, int32_t base) {
    // The first three characters (a drive prefix such as C:\) are never taken
    // as a separator; the last component, the file's own name, is never made.
    int32_t len = TextLength(path);
    if (len < 3) return 1;
    // Entries of one folder follow each other: their common parent is made
    // and held once. The writer forgets it when a file cannot be created there.
    int32_t cut = len;
    while (cut > 3 && path[cut - 1] != '\\') cut--;
    if (cut <= 3) return 1;
    path[cut - 1] = 0;
    int32_t known = ctx.knownParent[0] && TextLength(ctx.knownParent) == cut - 1;
    for (int32_t i = 0; known && i < cut - 1; i++) known = ctx.knownParent[i] == path[i];
    if (!known) TextCopy(ctx.knownParent, path, kPathSize);
    path[cut - 1] = '\\';
    if (known) return 1;
    ReleaseFolders();
    for (char* p = path + 3; *p; p++) {
        if (*p != '\\') continue;
        int32_t at = (int32_t)(p - path);
        // From the destination (whose own path the user chose: links in it
        // are followed) down, each folder is held while its entries are
        // written, so that none can be swapped for a link meanwhile; a
        // folder that is a link, made by someone else or there already,
        // fails the hold and the entry.
        int32_t hold = at >= base - 1;
        *p = 0;
        OsCreateDirectory(path);
        OsFolder held = hold && ctx.heldFolderCount < kHeldFolders ? OsHoldFolder(path, at < base) : -1;
        *p = '\\';
        if (hold && held < 0) {
            ReleaseFolders();
            ctx.knownParent[0] = 0;
            return 0;
        }
        if (hold) ctx.heldFolders[ctx.heldFolderCount++] = held;
    }
    return 1;
}

// The length of the part of path that names no folder to make: a drive
// ("C:", "C:\\"), the root ("\\") or a share ("\\\\server\\share\\"); 0 for a
// relative path, whose first folder lies in the current folder.
static int32_t RootLength(const char* path) {
    if (path[0] && path[1] == ':') return (path[2] == '\\' || path[2] == '/') ? 3 : 2;
    if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        int32_t i = 2, parts = 0;
        while (path[i] && parts < 2) {
            if (path[i] == '\\' || path[i] == '/') parts++;
            i++;
        }
        return i;
    }
    return (path[0] == '\\' || path[0] == '/') ? 1 : 0;
}

int32_t CreateFolderTree(const char* path) {
    int32_t len = TextLength(path);
    if (len <= RootLength(path)) return 0;   // a bare drive, root or share ends the recursion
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
