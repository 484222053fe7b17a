// sfx-extract: extracts a self-extracting archive on Linux with the same core
// as the Windows program, or lists what it holds.
//
// Exit status: 0 every entry extracted; 1 some entries could not be written
// (the others were); 2 bad command line; 3 the file cannot be read or holds no
// archive; 4 the extraction stopped (cancelled, wrong or missing password,
// missing part, archive data cut short).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "container/container.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "tools/sfx-extract/listing.h"
#include "tools/sfx-extract/term.h"

namespace {

enum { kExitOk = 0, kExitEntriesFailed = 1, kExitUsage = 2, kExitNoArchive = 3, kExitStopped = 4 };

const char kVersion[] = "sfx-extract " SFX_VERSION;

const char kUsage[] =
    "usage: sfx-extract [-d FOLDER] [--password PW] [--overwrite | --skip-existing] [-q] FILE.exe\n"
    "       sfx-extract --list FILE.exe\n";

const char kHelp[] =
    "\n"
    "Extracts the archive of a self-extracting FILE.exe into FOLDER (default: the\n"
    "current folder), or lists its configuration and entries.\n"
    "\n"
    "  -d FOLDER        extract into FOLDER; it is created when missing\n"
    "  --password PW    password of encrypted entries or of an encrypted archive\n"
    "  --overwrite      replace existing files without asking\n"
    "  --skip-existing  keep existing files without asking\n"
    "  -q               no progress and no file names\n"
    "  --list           show the configuration and the entries; extract nothing\n"
    "  --help           show this text\n"
    "  --version        show the version number\n"
    "\n"
    "Further parts of a multi-volume archive are looked for beside FILE.exe; on a\n"
    "terminal you are asked where they are when they are not found there.\n"
    "Existing files are replaced only with --overwrite or when you answer yes;\n"
    "without a terminal they are kept. Without a terminal write errors skip the\n"
    "entry, and any other question cancels the run.\n"
    "\n"
    "Exit status: 0 all extracted, 1 some entries failed, 2 bad usage,\n"
    "3 no readable archive, 4 stopped (cancel, password, missing part, damaged data).\n";

struct Options {
    bool list = false;
    std::string dest;
    std::string file;
};

int Usage(const char* problem) {
    fprintf(stderr, "sfx-extract: %s\n%s", problem, kUsage);
    return kExitUsage;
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
        } else if (a == "-d" || a == "--password") {
            if (!hasValue) return Usage(("option " + a + " needs a value").c_str());
            if (a == "-d") o->dest = argv[++i];
            else {
                term.havePassword = true;
                term.password = argv[++i];
            }
        } else if (a == "--overwrite" || a == "--skip-existing") {
            OverwriteChoice c = a == "--overwrite" ? kOverwriteAll : kOverwriteNone;
            if (term.overwrite != kOverwriteAsk && term.overwrite != c)
                return Usage("--overwrite and --skip-existing exclude each other");
            term.overwrite = c;
        } else if (a == "-q") {
            term.quiet = true;
        } else if (a == "--list") {
            o->list = true;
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
    return -1;
}

void OnInterrupt(int) { interruptRequested = 1; }

// The core creates its temporary files (the decrypted body, see TempBodyName,
// and the decryptor's intermediate files) in the current folder and deletes files of those names
// there. A private folder keeps them out of the user's folders, and its mode
// 0700 keeps a decrypted archive body from other users.
std::string MakeWorkDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sfx-extract-XXXXXX";
    std::string buf = AbsolutePath(pattern);
    if (!mkdtemp(&buf[0])) return "";
    return buf;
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
}

// Message and exit status of a run that stopped (ctx.stopReason set): every
// reason is status 4; the terminal's words, or the core's reason, say why.
int Stopped(const char* doing) {
    ClearProgressLine();
    if (!term.stopReason.empty()) fprintf(stderr, "sfx-extract: %s stopped: %s\n", doing, term.stopReason.c_str());
    else if (ctx.archiveDamaged)
        fprintf(stderr, "sfx-extract: %s stopped: the central directory is damaged after entry %d; "
                        "the entries before it were handled\n", doing, ctx.entryCount);
    else fprintf(stderr, "sfx-extract: %s stopped: the archive data is cut short or cannot be read\n", doing);
    return kExitStopped;
}

int PrepareDestination(const std::string& dest) {
    // The core separates with backslashes; one inside a Linux name would split it.
    if (dest.find('\\') != std::string::npos) {
        fprintf(stderr, "sfx-extract: a destination path with a backslash is not supported: %s\n", dest.c_str());
        return kExitNoArchive;
    }
    term.destCore = CorePath(dest == "/" ? "" : dest);
    // Room for the separator and a short name; longer entries are the core's to refuse.
    if (term.destCore.size() + 2 >= (size_t)kPathSize) {
        fprintf(stderr, "sfx-extract: destination path is too long: %s\n", dest.c_str());
        return kExitNoArchive;
    }
    struct stat st;
    if (stat(dest.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "sfx-extract: destination is not a folder: %s\n", dest.c_str());
        return kExitNoArchive;
    }
    if (stat(dest.c_str(), &st) != 0) {
        CreateFolderTree(term.destCore.c_str());
        std::error_code ec;
        // Folders of fewer than four characters ("/x") are below the core's limit.
        if (stat(dest.c_str(), &st) != 0) std::filesystem::create_directories(dest, ec);
        if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fprintf(stderr, "sfx-extract: cannot create destination folder %s\n", dest.c_str());
            return kExitNoArchive;
        }
    }
    TextCopy(ctx.destDir, term.destCore.empty() ? "\\" : term.destCore.c_str(), kPathSize);
    return -1;
}

// The core checks no CRC-32, so damaged data, or a wrong password that passed
// the one-byte check of the encryption header, would be written without a
// word. After a single-volume run each file written is checked against its
// central header; a mismatch counts as a failed entry. The OS layer reports
// the size and CRC-32 of every file it wrote in one run; a file it did not
// report is read back. The core reports one pass per central header, in
// order; when the counts disagree the pairing is unknown and nothing is
// checked.
struct WrittenFile {
    int64_t size;
    uint32_t crc;
};
std::map<std::string, WrittenFile> writtenFiles;

void RecordWritten(const char* mappedPath, int64_t size, uint32_t crc) { writtenFiles[mappedPath] = {size, crc}; }

// CRC-32 and size of a file as it stands on disk; false when it cannot be read.
bool ReadBack(const std::string& path, uint32_t* crcOut, uint64_t* sizeOut) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t size = 0;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t k = 0; k < n; k++) crc = Crc32Step(crc, buf[k]);
        size += n;
    }
    fclose(f);
    *crcOut = crc ^ 0xFFFFFFFFu;
    *sizeOut = size;
    return true;
}

int VerifyWritten(const std::vector<CentralEntry>& cd) {
    if (term.passes.size() != cd.size()) return 0;
    int bad = 0;
    std::set<std::string> seen;  // a later entry of the same name replaced the earlier file
    for (size_t i = cd.size(); i-- > 0;) {
        const EntryPass& p = term.passes[i];
        const CentralEntry& e = cd[i];
        if (!seen.insert(p.corePath).second || p.kept || p.failed) continue;
        if ((e.extAttr & kAttrDirectory) || (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')))
            continue;
        char mapped[4096];
        if (!OsPosixMapPath(p.corePath.c_str(), mapped, sizeof mapped)) continue;
        uint32_t crc = 0;
        uint64_t size = 0;
        auto known = writtenFiles.find(mapped);
        struct stat st;
        if (known != writtenFiles.end()) {
            crc = known->second.crc;
            size = (uint64_t)known->second.size;
        } else if (stat(mapped, &st) != 0 || !S_ISREG(st.st_mode) || !ReadBack(mapped, &crc, &size)) {
            continue;
        }
        if (crc != e.crc || size != e.size) {
            ClearProgressLine();
            fprintf(stderr, "sfx-extract: %s: the extracted data fails its CRC-32 check (damaged archive%s)\n",
                    DisplayPath(p.corePath).c_str(), (e.flags & kFlagEncrypted) ? " or wrong password" : "");
            bad++;
        }
    }
    return bad;
}

int Extract(const Options& o) {
    int r = PrepareDestination(AbsolutePath(o.dest.empty() ? "." : o.dest));
    if (r >= 0) return r;
    // Whatever the archive says, an existing file is replaced only with
    // --overwrite or a Yes typed on the terminal: the archive's setting is
    // meant for a wizard the user watches, not for a command in a script.
    ctx.cfgConfirmOverwrite = term.overwrite == kOverwriteAll ? 0 : 1;
    std::vector<CentralEntry> cd;
    std::string problem;
    if (!ctx.cfgMultiVolume) ReadCentralDirectory(&cd, &problem);
    OsPosixSetWrittenHook(RecordWritten);
    ExtractAll();
    OsPosixSetWrittenHook(nullptr);
    ClearProgressLine();
    if (ctx.stopReason != kStopNone) return Stopped("extraction");
    if (!ctx.cfgMultiVolume) term.failedEntries += VerifyWritten(cd);
    // A name that is nothing but separators, drive prefix and ".." leaves no
    // path inside the destination; the core passes such an entry over.
    int unnamed = 0;
    for (const EntryPass& p : term.passes)
        if (DisplayPath(p.corePath).empty()) unnamed++;
    if (unnamed)
        fprintf(stderr, "sfx-extract: warning: %d entr%s without a usable name passed over\n", unnamed,
                unnamed == 1 ? "y" : "ies");
    if (term.failedEntries > 0) {
        fprintf(stderr, "sfx-extract: %d entr%s could not be extracted\n", term.failedEntries,
                term.failedEntries == 1 ? "y" : "ies");
        return kExitEntriesFailed;
    }
    if (!term.quiet) {
        if (term.skippedExisting)
            printf("%d existing file%s kept\n", term.skippedExisting, term.skippedExisting == 1 ? "" : "s");
        printf("extracted into %s\n", AbsolutePath(o.dest.empty() ? "." : o.dest).c_str());
        // The Windows program would open this file now; a command-line tool runs nothing.
        if (ctx.cfgRunAfter[0]) printf("the archive asks to open %s after extraction; not opened\n", ctx.cfgRunAfter);
    }
    return kExitOk;
}

int Run(const Options& o) {
    std::string file = AbsolutePath(o.file);
    FILE* f = fopen(file.c_str(), "rb");
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "sfx-extract: cannot read %s: %s\n", o.file.c_str(), f ? "not a regular file" : strerror(errno));
        if (f) fclose(f);
        return kExitNoArchive;
    }
    fclose(f);
    if (file.find('\\') != std::string::npos) {
        fprintf(stderr, "sfx-extract: a path with a backslash is not supported: %s\n", o.file.c_str());
        return kExitNoArchive;
    }
    std::string self = CorePath(file);
    if (self.size() >= (size_t)kPathSize) {
        fprintf(stderr, "sfx-extract: path of %s is too long\n", o.file.c_str());
        return kExitNoArchive;
    }
    OsFile probe = OsOpenRead(self.c_str());
    int32_t marker = probe >= 0 ? FindMarker(probe) : 0;
    OsClose(probe);
    if (marker == 0) {
        fprintf(stderr, "sfx-extract: %s holds no self-extracting archive\n", o.file.c_str());
        return kExitNoArchive;
    }

    ResetContext();
    TextCopy(ctx.selfPath, self.c_str(), kPathSize);
    if (!LoadConfiguration()) {
        if (ctx.stopReason != kStopNone) return Stopped("reading the archive");
        fprintf(stderr, "sfx-extract: cannot read the archive in %s\n", o.file.c_str());
        return kExitNoArchive;
    }
    // The scan found no end record, or a directory broken before its first
    // entry: there is nothing to extract or list.
    if (!ctx.cfgMultiVolume && ctx.archiveDamaged && ctx.entryCount == 0) {
        fprintf(stderr, "sfx-extract: %s holds no complete ZIP archive (no end of central directory record, "
                        "or no central directory)\n", o.file.c_str());
        return kExitNoArchive;
    }
    if (o.list) {
        int r = ListArchive();
        if (ctx.stopReason != kStopNone) return Stopped("listing");
        return r == 0 ? kExitOk : kExitNoArchive;
    }
    return Extract(o);
}

}  // namespace

int main(int argc, char** argv) {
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

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    sigaction(SIGINT, &sa, nullptr);

    std::string workDir = MakeWorkDir();
    if (workDir.empty() || chdir(workDir.c_str()) != 0) {
        fprintf(stderr, "sfx-extract: cannot create a working folder: %s\n", strerror(errno));
        return kExitNoArchive;
    }
    r = Run(o);
    ShutDown(workDir);
    return r;
}
