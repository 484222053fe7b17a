// The user interface of the decode harness: nobody is watching, every
// question is answered with Cancel.
#include "base/context.h"
#include "base/ui.h"

void PumpMessages() {}
void ReportEntryStarted(const char*) {}
void SendProgress(int32_t, const char*) {}
void SendDone(int32_t) {}
int32_t ShowExtractionError(const char*) { return kAnswerCancel; }
int32_t ReportCloseFailure(const char*, const char*) { return kAnswerCancel; }
int32_t AskInsertDisk(int32_t, int32_t) {
    ctx.cancelFlag = 1;
    return 0;
}
int32_t AskPartLocation(char*, int32_t, int32_t) {
    ctx.cancelFlag = 1;
    return 0;
}
void ReportForeignVolume(const char*) {}
int32_t AskPassword(const char*, char*, int32_t) {
    ctx.cancelFlag = 1;
    return 0;
}
int32_t AskAbort() { return 1; }
int32_t AskOverwrite() { return 0; }
