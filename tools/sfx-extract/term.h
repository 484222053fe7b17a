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
#include <vector>

enum OverwriteChoice {
    kOverwriteAsk,   // neither option: the archive's own setting, asked on a terminal
    kOverwriteAll,   // --overwrite
    kOverwriteNone   // --skip-existing (or [N]one at the prompt)
};

// One pass of the core over an entry, in the order the core reports them.
struct EntryPass {
    std::string corePath;        // the output path the core named
    bool kept = false;           // an existing file was kept (overwrite prompt: No)
    bool failed = false;         // the write failed and was not retried
    bool retry = false;          // the write failed; the core tries the same entry again
};

struct TermState {
    // Options
    bool quiet = false;
    bool interactive = false;    // stdin is a terminal: questions are asked there
    bool progressLine = false;   // draw a progress line on stderr
    bool havePassword = false;
    std::string password;        // --password
    OverwriteChoice overwrite = kOverwriteAsk;
    std::string startDir;        // current folder at start (relative paths resolve here)
    std::string destCore;        // destination as a core path, no final backslash

    // What happened during the run
    int bodyPasswordAsks = 0;    // AskPassword for the encrypted archive body
    int entryPasswordAsks = 0;   // AskPassword for an encrypted entry
    std::string lastPasswordFile;
    int failedEntries = 0;       // write errors answered with No
    int skippedExisting = 0;     // existing files kept
    std::map<int, int> partAsks; // AskPartLocation calls per part number
    std::string lastPartPath;    // core path last typed for a part
    std::string lastEntry;       // display name of the entry being extracted
    bool entryStatusNext = false; // an entry was reported; its status text comes next
    std::vector<EntryPass> passes;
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

#endif
