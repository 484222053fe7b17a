// State shared by the terminal front end of sfx-extract (main.cpp) and its
// answers to the core's questions (ui_term.cpp).
//
// The core speaks Windows paths. sfx-extract hands it absolute Linux paths
// written with backslashes ("\home\me\out"); the POSIX layer turns them back
// into "/home/me/out". A path of the core is called a core path here.
#ifndef SFX_EXTRACT_TERM_H
#define SFX_EXTRACT_TERM_H

#include <signal.h>

#include <map>
#include <string>

// OverwriteRule (base/context.h): neither option asks on a terminal as the
// archive is set; [N]one at the prompt turns it into kOverwriteNone.
// The core's pass over the entry it handles now (a retry is the same pass).
struct EntryPass {
    std::string corePath;        // the output path the core named
    bool kept = false;           // an existing file was kept (overwrite prompt: No)
    bool failed = false;         // the write failed and was not retried, or the file failed its check
    bool retry = false;          // the write failed; the core tries the same entry again
};

struct TermState {
    // Options
    bool quiet = false;
    bool testOnly = false;       // --test: decode and check, keep nothing
    bool interactive = false;    // stdin is a terminal: questions are asked there
    bool progressLine = false;   // draw a progress line on stderr
    bool havePassword = false;
    std::string password;        // --password
    OverwriteRule overwrite = kOverwriteAsk;
    std::string startDir;        // current folder at start (relative paths resolve here)
    std::string destCore;        // destination as a core path, no final backslash
    std::string workDir;         // the private work folder (absolute)

    // What happened during the run
    int bodyPasswordAsks = 0;    // AskPassword for the encrypted archive body
    int entryPasswordAsks = 0;   // AskPassword for an encrypted entry
    std::string lastPasswordFile;
    int failedEntries = 0;       // write errors answered with No, files that failed their check
    int skippedExisting = 0;     // existing files kept
    std::map<int, int> partAsks; // AskPartLocation calls per part number
    std::string lastPartPath;    // core path last typed for a part
    std::string lastEntry;       // display name of the entry being extracted
    bool entryStatusNext = false; // an entry was reported; its status text comes next
    EntryPass pass;              // the entry being handled
    bool havePass = false;       // pass holds an entry
    int entries = 0;             // entries the core took up (retries not counted)
    int unnamed = 0;             // entries without a usable name, passed over
    bool progressShown = false;  // a progress line is on the screen
    bool doneOk = false;         // the core reported that every entry was handled

    // Why the run stopped, in words, when the terminal stopped it (the core's
    // own stops leave it empty; ctx.stopReason tells those).
    std::string stopReason;
};

extern TermState term;
extern volatile sig_atomic_t interruptRequested;

// Path forms.
std::string CorePath(const std::string& posixPath);      // "/a/b" -> "\a\b"
std::string DisplayPath(const std::string& corePath);    // entry part relative to the destination, with '/'
std::string AbsolutePath(const std::string& path);       // relative to term.startDir, "." and ".." folded

// Ends a progress line before other output goes to the terminal.
void ClearProgressLine();

// Stops the run because the core's temporary file could not be written in folder.
void StopForTemporaryFolder(const std::string& folder);

// Text from the archive or the command line as it may go to a terminal:
// control characters (C0, DEL and C1, raw or UTF-8) and bytes that are no
// UTF-8 escaped, so that no name can move the cursor, retitle the window or
// hide what is written. quoted: in double quotes, '"' and '\' escaped too.
std::string Escaped(const std::string& text, bool quoted = false);
// DisplayPath(corePath), escaped.
std::string ShownPath(const std::string& corePath);

// ---- Checks of every entry (check.cpp) ----

// From before LoadConfiguration to the end: the OS layer reports every file
// the core writes (the entries' files and its temporary files).
void WatchWrittenFiles();
void StopWatching();
// Before ExtractAll: each entry is compared with its header (the central one,
// or in streaming mode the local one).
void BeginChecks();
// The core took up an entry (term.pass is set; retry tells whether the core
// tries the previous one again).
void CheckEntryStarted(bool retry);
// The entry's pass ended: counts a file whose CRC-32 or size is wrong as a
// failed entry.
void FinishEntryCheck();
// After ExtractAll, in streaming mode: what the core's end-of-set check found
// (ctx.setCheck). Empty when the entries agree with the set's central
// directory, or when it holds none (a warning is printed then), else what
// is wrong.
std::string SetProblem();
// What made the entry at hand fail, from the core's failure kind (and, for
// an entry the core fails without one, what stands in its place), as
// sfx-extract's error line says it.
std::string FailureReason();
// Whether a temporary file of the core could not be written whole since the
// last call, or with noneMade, none was made at all; *folder names where it
// was to go.
bool TemporaryWriteFailed(std::string* folder, bool noneMade);
// Removes the file the core holds open for the entry at hand (its own name
// or its replacement's) and those its decoding workers write, as a stop
// would; with system calls alone, for the handlers of a signal and of a
// failed allocation.
void RemoveFileBeingWritten();

// ---- Methods decoded by system libraries (methods.cpp) ----

// Gives the core the decoders of bzip2, XZ and Zstandard (libraryMethods).
void UseLibraryMethods();
// Why the last entry failed as kFailMemory: what its stream asked for and
// what it was allowed (MemoryReason's words), for a library's stream.
std::string LibraryMemoryReason();
std::string MemoryReason(uint64_t asked, uint64_t allowed);

#endif
