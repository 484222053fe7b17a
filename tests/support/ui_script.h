// Scripted user interface for native tests: every prompt takes its answer from
// a queue the test fills, and every message the core sends is recorded. A
// question with no scripted answer counts as Cancel, as it would for a user
// who closes the prompt.
#ifndef SFX_TESTS_UI_SCRIPT_H
#define SFX_TESTS_UI_SCRIPT_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct UiScript {
    // Answers, consumed front first.
    std::deque<int> insertDisk;            // 1 OK, 0 Cancel
    std::deque<std::string> partLocations; // text typed; "\x01" = Cancel
    std::deque<std::string> passwords;     // text typed; "\x01" = Cancel
    std::deque<int> abortAnswers;          // 1 really cancel, 0 continue
    std::deque<int> overwriteAnswers;      // 0 Yes, 1 No, 2 Yes to All
    std::deque<int> errorAnswers;          // kAnswerYes / kAnswerNo / kAnswerCancel

    // Called at every PumpMessages (e.g. to set cancelFlag in the middle).
    std::function<void()> onPump;
    // Called while the overwrite question is open (e.g. to swap the file).
    std::function<void()> onOverwrite;
    // Called at every ReportEntryStarted, with its path.
    std::function<void(const char*)> onEntryStarted;

    // What the core showed, in order: "progress <permille> <text>", "done <ok>",
    // "disk <n> <drive>", "part <n> <path>", "password <file>", "abort",
    // "overwrite <path>", "error <text>", "foreign <path>",
    // "close failed <path>: <text>" (its answer from errorAnswers).
    std::vector<std::string> log;
    std::vector<int> permilles;            // every progress value sent
    std::vector<std::string> started;      // every ReportEntryStarted path
    int pumps = 0;

    static const std::string kCancel;
};

// The one script the ui.h functions answer from; Reset() clears it.
UiScript& Ui();
void ResetUi();

// Count of log lines starting with the given word.
int UiCount(const std::string& word);

#endif
