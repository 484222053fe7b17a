#include "base/context.h"

SFX_PER_THREAD SfxContext ctx;

void ResetContext() {
    // The record is plain data: clear it byte by byte rather than pull in memset.
    uint8_t* p = (uint8_t*)&ctx;
    for (uint32_t i = 0; i < sizeof ctx; i++) p[i] = 0;
    ctx.volHandle = -1;
    ctx.outHandle = -1;
    ctx.volNumber = 1;
    ctx.outRoom = kUnknownOutputSize;   // output not bounded until an entry gives its size
}

void StopExtraction(StopReason reason) {
    ctx.cancelFlag = 1;
    if (ctx.stopReason == kStopNone) ctx.stopReason = reason;
}
