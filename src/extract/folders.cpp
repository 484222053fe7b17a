// Folder creation: the parents of an output file, and a whole destination tree.
#include "base/text.h"
#include "extract/extract.h"
#include "os/os.h"

void ReleaseFolders() {
    while (ctx.heldFolderCount > 0) OsReleaseFolder(ctx.heldFolders[ctx.heldFolderCount--]);
    ctx.knownParent[0] = 0;
}

// The end of the longest run of whole folders that a and b begin with: the
// last position where both have a separator or end.
static int32_t SharedFolders(const char* a, const char* b) {
    int32_t last = 0;
    for (int32_t i = 0;; i++) {
        char x = a[i], y = b[i];
        if ((x == 0 || x == '\\') && (y == 0 || y == '\\')) last = i;
        if (x != y || x == 0) return last;
    }
}

// How many folders of parent that end at or before upTo CreateParentFolders
// holds: those from the destination (ending at base - 1) down.
static int32_t HeldAmong(const char* parent, int32_t upTo, int32_t base) {
    int32_t n = 0;
    for (int32_t at = 3; at <= upTo && parent[at - 1]; at++)
        if ((parent[at] == '\\' || parent[at] == 0) && at >= base - 1) n++;
    return n;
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
    // The folders this parent shares with the previous one stay made and
    // held (under Wine each hold is three calls): only the deeper ones are
    // released, and only the new ones made and held. The held list must be
    // the previous parent's whole, else nothing is shared.
    int32_t oldLen = TextLength(ctx.knownParent);
    int32_t shared = ctx.knownParent[0] ? SharedFolders(ctx.knownParent, path) : 0;
    if (shared && HeldAmong(ctx.knownParent, oldLen, base) != ctx.heldFolderCount) shared = 0;
    int32_t known = ctx.knownParent[0] && shared == cut - 1 && oldLen == cut - 1;
    int32_t keep = shared ? HeldAmong(ctx.knownParent, shared, base) : 0;
    if (!known) TextCopy(ctx.knownParent, path, kPathSize);
    path[cut - 1] = '\\';
    if (known) return 1;
    while (ctx.heldFolderCount > keep) OsReleaseFolder(ctx.heldFolders[ctx.heldFolderCount--]);
    for (char* p = path + 3; *p; p++) {
        if (*p != '\\') continue;
        int32_t at = (int32_t)(p - path);
        if (at <= shared) continue;
        // From the destination (whose own path the user chose: links in it
        // are followed) down, each folder is held while its entries are
        // written, so that none can be swapped for a link meanwhile; a
        // folder that is a link, made by someone else or there already,
        // fails the hold and the entry.
        int32_t hold = at >= base - 1;
        *p = 0;
        // A folder that could not be made tells why the hold fails; one
        // that was made or stood there already, the hold itself.
        OsError why = OsCreateDirectory(path) ? kOsErrorExists : OsLastError();
        OsFolder held = hold && ctx.heldFolderCount < kHeldFolders
                            ? OsHoldFolder(path, at < base, ctx.heldFolders[ctx.heldFolderCount])
                            : -1;
        *p = '\\';
        if (hold && held < 0) {
            ctx.entryOsError = why == kOsErrorExists && ctx.heldFolderCount < kHeldFolders ? OsLastError() : why;
            ReleaseFolders();
            ctx.knownParent[0] = 0;
            return 0;
        }
        if (hold) ctx.heldFolders[++ctx.heldFolderCount] = held;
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
