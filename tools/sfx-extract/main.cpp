// sfx-extract: extracts a self-extracting archive on Linux with the same core
// as the Windows program, or lists what it holds.
//
// Exit status: 0 every entry extracted; 1 some entries could not be written
// or fail their CRC-32 check (the others were written); 2 bad command line;
// 3 the file cannot be read or holds no archive; 4 the extraction stopped
// (cancelled, wrong or missing password, missing part, archive data cut
// short, a multi-volume set incomplete or mixed, out of memory). --test gives the same
// statuses for decoding alone.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <string>

#include "base/context.h"
#include "base/text.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "tools/sfx-extract/listing.h"
#include "tools/sfx-extract/term.h"

namespace {

const char kVersion[] = "sfx-extract " SFX_VERSION;

const char kUsage[] =
    "usage: sfx-extract [-d FOLDER] [--password PW] [--overwrite | --skip-existing] [-O CP] [-j N] [-q] FILE.exe\n"
    "       sfx-extract --test [--password PW] [-O CP] [-j N] [-q] FILE.exe\n"
    "       sfx-extract --list [-O CP] FILE.exe\n";

const char kHelp[] =
    "\n"
    "Extracts the archive of a self-extracting FILE.exe into FOLDER (default: the\n"
    "current folder), tests it, or lists its configuration and entries.\n"
    "\n"
    "  -d FOLDER        extract into FOLDER; it is created when missing\n"
    "  --password PW    password of encrypted entries or of an encrypted archive\n"
    "  --overwrite      replace existing files without asking\n"
    "  --skip-existing  keep existing files without asking\n"
    "  -O CP            read names without a UTF-8 mark in code page CP (default\n"
    "                   437, MS-DOS): a number such as 866 or 932, or a name that\n"
    "                   iconv knows, such as cp866 or shift_jis\n"
    "  -j N             extract on N threads (default: one per processor; 1: one\n"
    "                   entry after the other): entries are decoded and written\n"
    "                   side by side, reported in archive order; a multi-volume\n"
    "                   set or an encrypted archive is read in order, its files\n"
    "                   closed on N threads while the next ones are written\n"
    "  -q               no progress and no file names\n"
    "  -t, --test       decode every entry and check its CRC-32 and size; write nothing\n"
    "  --list           show the configuration and the entries; extract nothing\n"
    "  --help           show this text\n"
    "  --version        show the version number\n"
    "\n"
    "Further parts of a multi-volume archive are looked for beside FILE.exe; on a\n"
    "terminal you are asked where they are when they are not found there.\n"
    "Existing files are replaced only with --overwrite or when you answer yes;\n"
    "without a terminal they are kept. Without a terminal write errors skip the\n"
    "entry, and any other question cancels the run. Every file is checked against\n"
    "the CRC-32 and size of its entry; a multi-volume set is checked against the\n"
    "central directory of its last part.\n"
    "\n"
    "Exit status: 0 all extracted (or tested), 1 some entries failed, 2 bad usage,\n"
    "3 no readable archive, 4 stopped (cancel, password, missing part, damaged data,\n"
    "a multi-volume set incomplete or mixed, out of memory).\n";

struct Options {
    bool list = false;
    int jobs = 0;                // -j; 0: one per processor
    std::string dest;
    std::string file;
};

int Usage(const char* problem) {
    fprintf(stderr, "sfx-extract: %s\n%s", problem, kUsage);
    return kExitUsage;
}

// The iconv name of the code page that -O names: a number is a Windows code
// page ("866" -> "CP866"). Shift_JIS is code page 932 as Windows writes it,
// where 0x5C is the backslash (strict Shift_JIS makes a yen sign of it).
std::string OemCodePageName(const std::string& given) {
    std::string lower;
    for (char c : given) lower += (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!given.empty() && given.find_first_not_of("0123456789") == std::string::npos) return "CP" + given;
    if (lower == "shift_jis" || lower == "shift-jis" || lower == "sjis") return "CP932";
    return given;
}

// Returns -1 when the run should go on, else the exit status.
int ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            printf("%s%s", kUsage, kHelp);
            return kExitOk;
        } else if (a == "--version") {
            printf("%s\n", kVersion);
            return kExitOk;
        } else if (a == "-O") {
            if (!hasValue) return Usage("option -O needs a code page");
            std::string cp = OemCodePageName(argv[++i]);
            if (!OsPosixSetOemCodePage(cp.c_str()))
                return Usage(("-O " + std::string(argv[i]) + ": no code page of ZIP names that iconv knows").c_str());
        } else if (a == "-d" || a == "--password") {
            if (!hasValue) return Usage(("option " + a + " needs a value").c_str());
            if (a == "-d") o->dest = argv[++i];
            else {
                term.havePassword = true;
                term.password = argv[++i];
            }
        } else if (a == "--overwrite" || a == "--skip-existing") {
            OverwriteRule c = a == "--overwrite" ? kOverwriteAll : kOverwriteNone;
            if (term.overwrite != kOverwriteAsk && term.overwrite != c)
                return Usage("--overwrite and --skip-existing exclude each other");
            term.overwrite = c;
        } else if (a == "-j") {
            if (!hasValue) return Usage("option -j needs a value");
            std::string v = argv[++i];
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > 256) return Usage(("-j takes a number from 1 to 256, not " + v).c_str());
            o->jobs = (int)n;
        } else if (a == "-q") {
            term.quiet = true;
        } else if (a == "--list") {
            o->list = true;
        } else if (a == "-t" || a == "--test") {
            term.testOnly = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (o->file.empty()) {
            o->file = a;
        } else {
            return Usage("only one FILE.exe can be given");
        }
    }
    if (o->file.empty()) return Usage("no FILE.exe given");
    if (o->list && !o->dest.empty()) return Usage("--list extracts nothing; -d does not apply");
    if (o->list && term.testOnly) return Usage("--list and --test exclude each other");
    if (term.testOnly && !o->dest.empty()) return Usage("--test writes nothing; -d does not apply");
    return -1;
}

// The work folder, for the signal handler: its path and an open descriptor.
char workDirPath[4096];
int workDirFd = -1;

// Removes what lies in the folder at dirFd, folders within to a depth of 32,
// with system calls alone (a signal handler may call nothing else).
void EmptyFolderAt(int dirFd, int depth) {
    alignas(8) char buf[2048];
    for (;;) {
        long n = syscall(SYS_getdents64, dirFd, buf, sizeof buf);
        if (n <= 0) return;
        int removed = 0;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode 8, offset 8, record length 2, type 1, name.
            unsigned short len;
            memcpy(&len, buf + at + 16, sizeof len);
            unsigned char type = (unsigned char)buf[at + 18];
            const char* name = buf + at + 19;
            at += len;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            // Some file systems give no type: a name that opens as a folder is one.
            int sub = (type == DT_DIR || type == DT_UNKNOWN) && depth < 32
                          ? openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : -1;
            if (sub >= 0) {
                EmptyFolderAt(sub, depth + 1);
                close(sub);
            }
            if (unlinkat(dirFd, name, sub >= 0 || type == DT_DIR ? AT_REMOVEDIR : 0) == 0) removed++;
        }
        // Names removed while reading shift the listing: read it again from the start.
        if (removed) lseek(dirFd, 0, SEEK_SET);
    }
}

// What a run that ends at once leaves behind goes: no partial file under an
// entry's name, nor a replacement, and not the work folder, which may hold
// the decrypted archive body. Only async-signal-safe calls.
void RemoveRunFiles() {
    RemoveFileBeingWritten();
    if (workDirFd >= 0) {
        lseek(workDirFd, 0, SEEK_SET);
        EmptyFolderAt(workDirFd, 0);
        rmdir(workDirPath);
    }
}

// SIGINT asks the core to stop at its next check, so that the message says
// what was left unfinished. A second SIGINT, SIGTERM, SIGHUP and SIGQUIT end
// the process now; the file of the entry being written and the work folder,
// which may hold the decrypted archive body, go first. The signal then ends
// the process as it would have.
void OnSignal(int sig) {
    if (sig == SIGINT && !interruptRequested) {
        interruptRequested = 1;
        return;
    }
    int saved = errno;
    RemoveRunFiles();
    errno = saved;
    signal(sig, SIG_DFL);
    raise(sig);
}

// A C++ allocation that fails (the tool's own lists and texts, the OS
// layer's bookkeeping; the core's memory comes from OsAlloc, which says so
// by a null) ends the run here, never by an exception that nothing catches:
// the message, the entry being written removed, the work folder removed,
// exit status 4. Nothing here allocates.
void OnOutOfMemory() {
    static const char kText[] = "\nsfx-extract: out of memory; the extraction stopped\n";
    fflush(stdout);
    ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)ignored;
    RemoveRunFiles();
    _exit(kExitStopped);
}

void CatchSignals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigfillset(&sa.sa_mask);     // one handler at a time
    const int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : caught) sigaction(sig, &sa, nullptr);
}

// The core creates its temporary files (the decrypted body, see TempBodyName;
// unlinked as soon as they are open) in the current folder, as ctx.tempParent
// is left empty: the run changes into this folder, made in $TMPDIR (/tmp
// without it), so that TMPDIR alone says where they go. A private folder keeps
// even their names out of the user's folders, and its mode 0700 keeps a
// decrypted archive body from other users.
std::string MakeWorkDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sfx-extract-XXXXXX";
    std::string buf = AbsolutePath(pattern);
    if (buf.size() >= sizeof workDirPath) return "";
    // The handler must know the path before the folder exists.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    bool made = mkdtemp(&buf[0]) != nullptr;
    if (made) {
        memcpy(workDirPath, buf.c_str(), buf.size() + 1);
        workDirFd = open(workDirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return made ? buf : "";
}

// Closes what the core may have left open and removes its temporary files,
// as the Windows program does at shutdown.
void ShutDown(const std::string& workDir) {
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    // Leave the work folder before removing it; its path is absolute.
    int left = chdir(term.startDir.c_str());
    (void)left;
    std::error_code ec;
    if (!workDir.empty()) std::filesystem::remove_all(workDir, ec);
    if (workDirFd >= 0) close(workDirFd);
    workDirFd = -1;
}

// Message and exit status of a run that stopped (ctx.stopReason set): every
// reason is status 4; the terminal's words, or the core's reason, say why.
int Stopped(const char* doing) {
    ClearProgressLine();
    // A continuation volume's body that could not be unwrapped for want of room.
    std::string folder;
    if (ctx.stopReason == kStopReadFailed && ctx.cfgEncrypted && TemporaryWriteFailed(&folder, false))
        StopForTemporaryFolder(folder);
    std::string setProblem = SetProblem();
    if (!term.stopReason.empty()) fprintf(stderr, "sfx-extract: %s stopped: %s\n", doing, term.stopReason.c_str());
    else if (!setProblem.empty()) fprintf(stderr, "sfx-extract: %s stopped: %s\n", doing, setProblem.c_str());
    else if (ctx.stopReason == kStopZip64)
        fprintf(stderr, "sfx-extract: %s stopped: an entry is 4 EiB or larger (its size in a ZIP64 field), "
                        "which cannot be extracted\n", doing);
    else if (ctx.archiveDamaged)
        // A split set is read by its local headers, each run through as it comes.
        fprintf(stderr, "sfx-extract: %s stopped: %s is damaged after entry %d; the entries before it were handled\n",
                doing, ctx.cfgMultiVolume ? "a local header of the set" : "the central directory", term.entries);
    else fprintf(stderr, "sfx-extract: %s stopped: the archive data is cut short or cannot be read\n", doing);
    return kExitStopped;
}

int PrepareDestination(const std::string& dest) {
    // The core separates with backslashes; one inside a Linux name would split it.
    if (dest.find('\\') != std::string::npos) {
        fprintf(stderr, "sfx-extract: a destination path with a backslash is not supported: %s\n", Escaped(dest).c_str());
        return kExitNoArchive;
    }
    term.destCore = CorePath(dest == "/" ? "" : dest);
    // Room for the separator and a short name; longer entries are the core's to refuse.
    if (term.destCore.size() + 2 >= (size_t)kPathSize) {
        fprintf(stderr, "sfx-extract: destination path is too long: %s\n", Escaped(dest).c_str());
        return kExitNoArchive;
    }
    struct stat st;
    if (stat(dest.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "sfx-extract: destination is not a folder: %s\n", Escaped(dest).c_str());
        return kExitNoArchive;
    }
    if (stat(dest.c_str(), &st) != 0) {
        CreateFolderTree(term.destCore.c_str());
        std::error_code ec;
        // Folders of fewer than four characters ("/x") are below the core's limit.
        if (stat(dest.c_str(), &st) != 0) std::filesystem::create_directories(dest, ec);
        if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fprintf(stderr, "sfx-extract: cannot create destination folder %s\n", Escaped(dest).c_str());
            return kExitNoArchive;
        }
    }
    TextCopy(ctx.destDir, term.destCore.empty() ? "\\" : term.destCore.c_str(), kPathSize);
    return -1;
}

int Extract(const Options& o) {
    // --test decodes into a folder of the work folder, whose files go as they close.
    std::string dest = term.testOnly ? term.workDir + "/test" : AbsolutePath(o.dest.empty() ? "." : o.dest);
    int r = PrepareDestination(dest);
    if (r >= 0) return r;
    // Whatever the archive says, an existing file is replaced only with
    // --overwrite or a Yes typed on the terminal: the archive's setting is
    // meant for a wizard the user watches, not for a command in a script.
    ctx.cfgConfirmOverwrite = term.overwrite == kOverwriteAll || term.testOnly ? 0 : 1;
    BeginChecks();
    ExtractAll();
    // The last entry's file is judged unless the run stopped inside it.
    if (!ctx.cancelFlag) FinishEntryCheck();
    ClearProgressLine();
    if (ctx.stopReason != kStopNone) return Stopped(term.testOnly ? "test" : "extraction");
    SetProblem();                // the warning of a set that could not be checked
    // A name that is nothing but separators, drive prefix and ".." leaves no
    // path inside the destination; the core passes such an entry over.
    if (term.unnamed)
        fprintf(stderr, "sfx-extract: warning: %d entr%s without a usable name passed over\n", term.unnamed,
                term.unnamed == 1 ? "y" : "ies");
    if (term.failedEntries > 0) {
        fprintf(stderr, "sfx-extract: %d entr%s could not be %s\n", term.failedEntries,
                term.failedEntries == 1 ? "y" : "ies", term.testOnly ? "decoded whole" : "extracted");
        return kExitEntriesFailed;
    }
    if (!term.quiet) {
        if (term.testOnly) {
            printf("no errors in %d entr%s of %s\n", term.entries, term.entries == 1 ? "y" : "ies",
                   Escaped(o.file).c_str());
            return kExitOk;
        }
        if (term.skippedExisting)
            printf("%d existing file%s kept\n", term.skippedExisting, term.skippedExisting == 1 ? "" : "s");
        printf("extracted into %s\n", Escaped(dest).c_str());
        // The Windows program would open this file now; a command-line tool runs nothing.
        if (ctx.cfgRunAfter[0])
            printf("the archive asks to open %s after extraction; not opened\n", Escaped(ctx.cfgRunAfter).c_str());
    }
    return kExitOk;
}

int Run(const Options& o) {
    std::string file = AbsolutePath(o.file);
    FILE* f = fopen(file.c_str(), "rb");
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "sfx-extract: cannot read %s: %s\n", Escaped(o.file).c_str(), f ? "not a regular file" : strerror(errno));
        if (f) fclose(f);
        return kExitNoArchive;
    }
    fclose(f);
    if (file.find('\\') != std::string::npos) {
        fprintf(stderr, "sfx-extract: a path with a backslash is not supported: %s\n", Escaped(o.file).c_str());
        return kExitNoArchive;
    }
    std::string self = CorePath(file);
    if (self.size() >= (size_t)kPathSize) {
        fprintf(stderr, "sfx-extract: path of %s is too long\n", Escaped(o.file).c_str());
        return kExitNoArchive;
    }
    OsFile probe = OsOpenRead(self.c_str());
    OsPos marker = probe >= 0 ? FindMarker(probe) : 0;
    OsClose(probe);
    if (marker == 0) {
        fprintf(stderr, "sfx-extract: %s holds no self-extracting archive\n", Escaped(o.file).c_str());
        return kExitNoArchive;
    }

    ResetContext();
    TextCopy(ctx.selfPath, self.c_str(), kPathSize);
    WatchWrittenFiles();
    ConfigResult loaded = LoadConfiguration();
    // Entries are decoded on the threads where the archive is one file read
    // by its central directory; a set (or an encrypted body) is read in
    // order by one thread, and the others close its files.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    int jobs = o.jobs ? o.jobs : processors > 1 ? (int)(processors < 256 ? processors : 256) : 1;
    ctx.decodeThreads = jobs;
    ctx.closeThreads = jobs > 1 && (ctx.cfgMultiVolume || ctx.cfgEncrypted) ? jobs : 0;
    if (loaded != kConfigReady) {
        if (loaded == kConfigStopped) return Stopped("reading the archive");
        fprintf(stderr, "sfx-extract: cannot read the archive in %s\n", Escaped(o.file).c_str());
        return kExitNoArchive;
    }
    // The scan found no end record, or a directory broken before its first
    // entry: there is nothing to extract or list.
    if (!ctx.cfgMultiVolume && ctx.archiveDamaged && ctx.entryCount == 0) {
        fprintf(stderr, "sfx-extract: %s holds no complete ZIP archive (no end of central directory record, "
                        "or no central directory)\n", Escaped(o.file).c_str());
        return kExitNoArchive;
    }
    // Nothing of an archive with an entry too large is listed or extracted.
    if (ctx.stopReason == kStopZip64) return Stopped(o.list ? "listing" : term.testOnly ? "test" : "extraction");
    if (o.list) {
        int r = ListArchive();
        if (ctx.stopReason != kStopNone) return Stopped("listing");
        return r == 0 ? kExitOk : kExitNoArchive;
    }
    return Extract(o);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(OnOutOfMemory);
    UseLibraryMethods();
    Options o;
    int r = ParseArgs(argc, argv, &o);
    if (r >= 0) return r;

    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        fprintf(stderr, "sfx-extract: cannot determine the current folder: %s\n", strerror(errno));
        return kExitNoArchive;
    }
    term.startDir = cwd;
    term.interactive = isatty(STDIN_FILENO);
    term.progressLine = !term.quiet && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);

    CatchSignals();
    std::string workDir = MakeWorkDir();
    if (workDir.empty() || chdir(workDir.c_str()) != 0) {
        fprintf(stderr, "sfx-extract: cannot create a working folder: %s\n", strerror(errno));
        return kExitNoArchive;
    }
    term.workDir = workDir;
    r = Run(o);
    StopWatching();
    ShutDown(workDir);
    return r;
}
