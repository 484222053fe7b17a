/*
 * Stands in for the user interface the core calls, with one static script behind every function. A
 * test fills the answer queues and hooks through Ui(); the core's calls then append to the log and
 * take answers from the front of the queues. Prompts log before they look for an answer, so an
 * unanswered one is still recorded.
 */
#include "support/ui_script.h"

#include <string.h>

#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"

const std::string UiScript::kCancel = "\x01";

static UiScript script;

UiScript& Ui() { return script; }
// Assigns over the same object, so references from Ui() stay valid while queues, hooks and records
// are dropped.
void ResetUi() { script = UiScript(); }

int UiCount(const std::string& word) {
    int n = 0;
    // Matches up to a space or the line's end: "progress 50" counts "progress 50 text" but not
    // "progress 500".
    for (const std::string& line : script.log)
        if (line.compare(0, word.size(), word) == 0 && (line.size() == word.size() || line[word.size()] == ' ')) n++;
    return n;
}

template <typename T>
static bool Take(std::deque<T>& q, T* out) {
    // On an empty queue *out stays untouched, so callers must use their own default.
    if (q.empty()) return false;
    *out = q.front();
    q.pop_front();
    return true;
}

void PumpMessages() {
    script.pumps++;
    if (script.onPump) script.onPump();
}

void SendProgress(int32_t permille, const char* text) {
    script.permilles.push_back(permille);
    script.log.push_back("progress " + std::to_string(permille) + (text ? std::string(" ") + text : ""));
}

void ReportEntryStarted(const char* path) {
    script.started.push_back(path);
    if (script.onEntryStarted) script.onEntryStarted(path);
}

void SendDone(int32_t ok) { script.log.push_back("done " + std::to_string(ok)); }

int32_t ShowExtractionError(const char* text) {
    script.log.push_back(std::string("error ") + text);
    int a;
    // Shares errorAnswers with ReportCloseFailure, so a test queues the answers in the order the
    // errors will occur.
    return Take(script.errorAnswers, &a) ? a : kAnswerCancel;
}

int32_t ReportCloseFailure(const char* path, const char* text) {
    script.log.push_back(std::string("close failed ") + path + ": " + text);
    int a;
    return Take(script.errorAnswers, &a) ? a : kAnswerCancel;
}

int32_t AskInsertDisk(int32_t disk, int32_t driveIndex) {
    script.log.push_back("disk " + std::to_string(disk) + " " + std::string(1, (char)('A' + driveIndex)));
    int a = 0;
    if (!Take(script.insertDisk, &a) || a == 0) {
        ctx.cancelFlag = 1;
        return 0;
    }
    return 1;
}

// The two text prompts share their shape: log, take the scripted text or cancel.
static int32_t AskText(const std::string& what, std::deque<std::string>& answers, char* buf, int32_t cap) {
    script.log.push_back(what);
    std::string a;
    if (!Take(answers, &a) || a == UiScript::kCancel) {
        ctx.cancelFlag = 1;
        return 0;
    }
    // Written on OK alone; a cancelled prompt leaves the caller's buffer as it was.
    TextCopy(buf, a.c_str(), cap);
    return 1;
}

int32_t AskPartLocation(char* path, int32_t capacity, int32_t part) {
    return AskText("part " + std::to_string(part) + " " + path, script.partLocations, path, capacity);
}

void ReportForeignVolume(const char* path) { script.log.push_back(std::string("foreign ") + path); }

int32_t AskPassword(const char* fileName, char* password, int32_t capacity) {
    return AskText(std::string("password ") + fileName, script.passwords, password, capacity);
}

int32_t AskAbort() {
    script.log.push_back("abort");
    int a = 0;
    // Unlike the text prompts, no answer here means continue, and cancelFlag is left to the
    // caller.
    return Take(script.abortAnswers, &a) ? a : 0;
}

int32_t AskOverwrite() {
    script.log.push_back(std::string("overwrite ") + ctx.destDir);
    // Runs before the answer is taken, so the hook may still queue one.
    if (script.onOverwrite) script.onOverwrite();
    int a = 1;
    return Take(script.overwriteAnswers, &a) ? a : 1;
}
