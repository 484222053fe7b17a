// The core's questions and reports, answered on a terminal.
//
// Questions are asked on stderr and answered on stdin, and only when stdin is
// a terminal. Without one, a question that no option answers counts as Cancel
// and the reason is kept for main's final message. Two questions have a safer
// answer than stopping halfway: a write error is answered with No (skip the
// entry and go on; counted, and the run ends with a failure status), and an
// existing file is kept.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"
#include "tools/sfx-extract/term.h"

TermState term;
volatile sig_atomic_t interruptRequested = 0;

std::string CorePath(const std::string& posixPath) {
    std::string s = posixPath;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string DisplayPath(const std::string& corePath) {
    std::string s = corePath;
    std::string prefix = term.destCore + "\\";
    if (s == term.destCore) s.clear();
    else if (s.compare(0, prefix.size(), prefix) == 0) s = s.substr(prefix.size());
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string Escaped(const std::string& text, bool quoted) {
    std::string out = quoted ? "\"" : "";
    size_t n = text.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        char hex[kShownFormatChars + 1];
        if (c >= 0x80) {
            // A well-formed UTF-8 sequence is shown as it is, unless it codes a
            // C1 control (U+0080..U+009F: C2 80..C2 9F).
            size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            size_t k = 1;
            while (len && k < len && i + k < n && ((unsigned char)text[i + k] & 0xC0) == 0x80) k++;
            // A bidirectional control or another invisible format character
            // (all of three bytes) is shown by its code.
            uint32_t code = len == 3 && k == 3 ? (uint32_t)(c & 0x0F) << 12 |
                                                     (uint32_t)((unsigned char)text[i + 1] & 0x3F) << 6 |
                                                     ((unsigned char)text[i + 2] & 0x3F)
                                               : 0;
            if (TextIsHiddenFormat(code)) {
                snprintf(hex, sizeof hex, kShownFormat, (unsigned)code);
                out += hex;
                i += 2;
                continue;
            }
            if (len && k == len && !(c == 0xC2 && (unsigned char)text[i + 1] < 0xA0)) {
                out.append(text, i, len);
                i += len - 1;
                continue;
            }
            if (len && k == len) {
                snprintf(hex, sizeof hex, "\\u%04X", (unsigned)(unsigned char)text[i + 1]);
                out += hex;
                i++;
                continue;
            }
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (quoted && (c == '"' || c == '\\')) out += std::string("\\") + (char)c;
        else if (c < 0x20 || c == 0x7F) {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += (char)c;
    }
    return quoted ? out + "\"" : out;
}

std::string ShownPath(const std::string& corePath) { return Escaped(DisplayPath(corePath)); }

std::string AbsolutePath(const std::string& path) {
    std::string full = (!path.empty() && path[0] == '/') ? path : term.startDir + "/" + path;
    std::string out;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            size_t k = out.rfind('/');
            out.erase(k == std::string::npos ? 0 : k);
        } else if (!part.empty() && part != ".") {
            out += "/" + part;
        }
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}

void ClearProgressLine() {
    if (!term.progressShown) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    term.progressShown = false;
}

// One byte of stdin; -1 at its end, on an error, or once SIGINT came. SIGINT
// stays blocked from the look at its flag until ppoll waits, which lets it in
// only while waiting: a Ctrl-C just before a plain read() would leave the run
// waiting for a line that nobody types. Bytes are read one at a time, so that
// what follows the line stays in stdin for the next question.
static int ReadByte() {
    sigset_t intr, old;
    sigemptyset(&intr);
    sigaddset(&intr, SIGINT);
    sigprocmask(SIG_BLOCK, &intr, &old);
    int c = -1;
    while (!interruptRequested) {
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        if (ppoll(&pfd, 1, nullptr, &old) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        unsigned char b;
        ssize_t n = read(STDIN_FILENO, &b, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 1) c = b;
        break;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return c;
}

// One line from stdin without its newline; false at end of input. A hidden
// read turns echo off before its prompt shows, so that nothing typed after
// the prompt appears, and with TCSANOW: TCSAFLUSH would throw away what a
// quick typist (or a script) sent before the switch.
static bool ReadLine(std::string* line, bool hidden, const char* prompt = nullptr) {
    struct termios saved, quiet;
    bool restore = false;
    if (hidden && tcgetattr(STDIN_FILENO, &saved) == 0) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        restore = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    if (prompt) {
        fputs(prompt, stderr);
        fflush(stderr);
    }
    char buf[1024];
    size_t len = 0;
    int c;
    while ((c = ReadByte()) >= 0 && c != '\n')
        if (len < sizeof buf - 1) buf[len++] = (char)c;   // the rest of a longer line is dropped
    buf[len] = 0;
    // A last line without its newline still counts; an interrupted one never.
    bool got = !interruptRequested && (c == '\n' || len > 0);
    if (interruptRequested && term.stopReason.empty()) term.stopReason = "interrupted";
    if (restore) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        fputc('\n', stderr);
    }
    if (got) *line = buf;
    if (hidden) {
        // The password stays in *line only; the stack copy goes now.
        TextWipe(buf, sizeof buf);
    }
    if (!got) return false;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
}

// Asks on the terminal until one of the listed answers (first letters) comes;
// returns its index, or -1 at end of input.
static int Choose(const std::string& question, const char* letters) {
    ClearProgressLine();
    for (;;) {
        fprintf(stderr, "%s ", question.c_str());
        fflush(stderr);
        std::string line;
        if (!ReadLine(&line, false)) return -1;
        if (line.size() == 1) {
            const char* hit = strchr(letters, line[0]);
            if (hit) return (int)(hit - letters);
        }
    }
}

void StopForTemporaryFolder(const std::string& folder) {
    if (term.stopReason.empty())
        term.stopReason = "the decrypted archive cannot be written to the temporary folder " + Escaped(folder) +
                          " (full, or not writable)";
    StopExtraction(kStopReadFailed);
}

static int32_t Cancel(const std::string& reason) {
    if (term.stopReason.empty()) term.stopReason = reason;
    StopExtraction(kStopUserCancel);
    return 0;
}

void PumpMessages() {
    // Ctrl-C asks the core to stop at its next check, so that temporary files
    // are removed and the message says what was left unfinished.
    if (interruptRequested && !ctx.cancelFlag) Cancel("interrupted");
}

void ReportEntryStarted(const char* path) {
    // A retried entry is reported again under the same path: still one pass.
    bool retry = term.havePass && term.pass.retry;
    if (term.havePass && !retry) FinishEntryCheck();
    term.pass = EntryPass();
    term.pass.corePath = path;
    term.havePass = true;
    std::string display = DisplayPath(path);
    if (!retry) {
        term.entries++;
        if (display.empty()) term.unnamed++;
    }
    // Shown only in the progress line or the list of names: --quiet has neither.
    if (!term.quiet) term.lastEntry = Escaped(display);
    term.entryStatusNext = true;
    CheckEntryStarted(retry);
}

void SendProgress(int32_t permille, const char* text) {
    // The next text after an entry's report is its status line, which names
    // the entry by its core path: the display name is shown instead.
    bool isEntry = text && term.entryStatusNext;
    if (text) term.entryStatusNext = false;
    if (term.quiet) return;
    if (term.progressLine) {
        if (permille < 0) permille = 0;
        if (permille > 1000) permille = 1000;
        // The status texts begin with a blank that sets them off in the window.
        std::string shown = isEntry || !text ? term.lastEntry : Escaped(text[0] == ' ' ? text + 1 : text);
        if (shown.size() > 60) shown = "..." + shown.substr(shown.size() - 57);
        fprintf(stderr, "\r\033[K[%3d.%d%%] %s", permille / 10, permille % 10, shown.c_str());
        fflush(stderr);
        term.progressShown = true;
    } else if (isEntry) {
        printf("  %s: %s\n", term.testOnly ? "testing" : "extracting", term.lastEntry.c_str());
    }
}

void SendDone(int32_t ok) {
    if (ok) term.doneOk = true;
    ClearProgressLine();
}

// The core's text is the program's box; the line says what failed instead,
// with or without the question.
int32_t ShowExtractionError(const char*) {
    ClearProgressLine();
    std::string line = "sfx-extract: error extracting " + ShownPath(ctx.entryPath) + ": " + FailureReason();
    if (!term.interactive) {
        fprintf(stderr, "%s; skipped\n", line.c_str());
        term.failedEntries++;
        term.pass.failed = true;
        return kAnswerNo;
    }
    fprintf(stderr, "%s\n", line.c_str());
    switch (Choose("[y]es try again, [n]o skip it, [c]ancel the extraction:", "ync")) {
    case 0:
        term.pass.retry = true;
        return kAnswerYes;
    case 1:
        term.failedEntries++;
        term.pass.failed = true;
        return kAnswerNo;
    default: Cancel("cancelled"); return kAnswerCancel;
    }
}

// A close that failed after the entry's line: the entry is skipped as a
// write error without a terminal is, whatever stdin is (it cannot be tried
// again).
int32_t ReportCloseFailure(const char* path, const char*) {
    ClearProgressLine();
    fprintf(stderr, "sfx-extract: error extracting %s: cannot be written (its file failed to close); skipped\n",
            ShownPath(path).c_str());
    term.failedEntries++;
    if (term.havePass && term.pass.corePath == path) term.pass.failed = true;
    return kAnswerNo;
}

int32_t AskInsertDisk(int32_t disk, int32_t driveIndex) {
    std::string q = "Please insert disk " + std::to_string(disk) + " in drive " +
                    std::string(1, (char)('A' + driveIndex)) + ": and press Enter, or type c to cancel:";
    if (!term.interactive) return Cancel("disk " + std::to_string(disk) + " of the archive is needed");
    ClearProgressLine();
    fprintf(stderr, "%s ", q.c_str());
    fflush(stderr);
    std::string line;
    if (!ReadLine(&line, false) || line == "c") return Cancel("cancelled");
    return 1;
}

int32_t AskPartLocation(char* path, int32_t capacity, int32_t part) {
    // Each part is first looked for without a question: beside FILE.exe (the
    // core proposes the first volume's own path, whose folder it searches),
    // then in the folder where the user found the previous part.
    int asks = term.partAsks[part]++;
    if (asks == 0) return 1;
    if (asks == 1 && !term.lastPartPath.empty() && term.lastPartPath != path &&
        (int32_t)term.lastPartPath.size() < capacity) {
        TextCopy(path, term.lastPartPath.c_str(), capacity);
        return 1;
    }
    std::string proposal = path;
    std::string shownProposal = proposal;
    for (char& c : shownProposal)
        if (c == '\\') c = '/';
    shownProposal = Escaped(shownProposal);
    if (!term.interactive)
        return Cancel("part " + std::to_string(part) + " of the archive was not found beside " + shownProposal);
    ClearProgressLine();
    for (;;) {
        fprintf(stderr, "Please enter the location of part %d of the archive.\n[%s]: ", (int)part,
                shownProposal.c_str());
        fflush(stderr);
        std::string line;
        if (!ReadLine(&line, false)) return Cancel("cancelled");
        if (line.empty()) return 1;
        std::string abs = AbsolutePath(line);
        struct stat st;
        // A folder is searched for the same name pattern as the first volume's.
        if (stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const char* name = strrchr(proposal.c_str(), '\\');
            abs += "/" + std::string(name ? name + 1 : proposal.c_str());
        }
        std::string core = CorePath(abs);
        if ((int32_t)core.size() >= capacity || core.size() >= (size_t)kPathSize) {
            fprintf(stderr, "That path is too long.\n");
            continue;
        }
        TextCopy(path, core.c_str(), capacity);
        term.lastPartPath = core;
        return 1;
    }
}

void ReportForeignVolume(const char* path) {
    ClearProgressLine();
    fprintf(stderr, "sfx-extract: %s belongs to another archive and is not used\n", ShownPath(path).c_str());
}

int32_t AskPassword(const char* fileName, char* password, int32_t capacity) {
    bool body = fileName[0] == 0;
    int asks = body ? term.bodyPasswordAsks++ : term.entryPasswordAsks++;
    std::string what = body ? "the archive" : ShownPath(term.destCore + "\\" + fileName);
    std::string folder;
    // The body is asked for again when no plaintext came of the last
    // password; a temporary file that could not be written is no wrong password.
    if (body && TemporaryWriteFailed(&folder, true) && asks > 0) {
        StopForTemporaryFolder(folder);
        return 0;
    }
    if (term.havePassword) {
        // The core asks again only when the password did not fit.
        if (asks > 0) return Cancel("wrong password for " + what);
        TextCopy(password, term.password.c_str(), capacity);
        return 1;
    }
    if (!term.interactive) return Cancel(what + " is encrypted; give the password with --password");
    ClearProgressLine();
    if (asks > 0 && term.lastPasswordFile == what) fprintf(stderr, "Wrong password.\n");
    term.lastPasswordFile = what;
    std::string prompt = "Password for " + what + " (Ctrl-D cancels): ";
    std::string line;
    if (!ReadLine(&line, true, prompt.c_str())) return Cancel("cancelled");
    TextCopy(password, line.c_str(), capacity);
    for (char& c : line) c = 0;
    return 1;
}

int32_t AskAbort() {
    if (!term.interactive) return 1;
    return Choose("Really cancel the extraction? [y]es, [n]o:", "yn") != 1;
}

// The answer No keeps the file of the entry being handled.
static int32_t Keep() {
    term.skippedExisting++;
    term.pass.kept = true;
    return 1;
}

int32_t AskOverwrite() {
    std::string name = ShownPath(ctx.entryPath);
    switch (term.overwrite) {
    case kOverwriteAll: return 2;
    case kOverwriteNone: return Keep();
    case kOverwriteAsk: break;
    }
    if (!term.interactive) {
        // Nobody to ask: keep the file, as unzip does when its question meets
        // the end of input, and say so.
        ClearProgressLine();
        fprintf(stderr, "sfx-extract: %s exists; kept (--overwrite replaces it)\n", name.c_str());
        return Keep();
    }
    switch (Choose("replace " + name + "? [y]es, [n]o, [A]ll, [N]one:", "ynAN")) {
    case 0: return 0;
    case 1: return Keep();
    case 2: return 2;
    case 3: term.overwrite = kOverwriteNone; return Keep();
    default: Cancel("cancelled"); return 1;
    }
}
