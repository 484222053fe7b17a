// Direct access to the compressed input source for the decoder's hot loops.
//
// NextInputByte (inflate.h) is the source's one request: one byte per call.
// Most requests only take the next byte of the chunk in ctx.inBuffer, so the
// decoder takes those itself through a cursor, a pair of pointers it keeps in
// registers: next = ctx.inBuffer + ctx.inPos, and end, the first byte that it
// may not take directly (the end of the chunk or of the entry's bytes,
// whichever comes first). Bytes before end are plain already (an encrypted
// entry's deliverable bytes are decrypted when the chunk is read). At end the
// decoder calls TakeInputByte, which commits the cursor and makes one real
// request: a refill, a trailing zero, or nothing.
//
// ctx.inPos and ctx.inDelivered lag behind the cursor until CommitInput; they
// advance together while bytes come straight from the chunk.
#ifndef SFX_DECODE_INPUT_H
#define SFX_DECODE_INPUT_H

#include <stdint.h>
#include "base/context.h"

// First byte after ctx.inBuffer + ctx.inPos that may not be taken directly.
static inline const uint8_t* InputDirectEnd() {
    int64_t n = (int64_t)ctx.inFill - ctx.inPos;
    int64_t left = (int64_t)ctx.inLimit - ctx.inDelivered;
    if (left < n) n = left;
    if (n < 0) n = 0;
    return ctx.inBuffer + ctx.inPos + n;
}

static inline const uint8_t* InputCursor() { return ctx.inBuffer + ctx.inPos; }

// Accounts for the bytes taken directly since the last commit.
static inline void CommitInput(const uint8_t* next) {
    int32_t taken = (int32_t)(next - (ctx.inBuffer + ctx.inPos));
    ctx.inPos += taken;
    ctx.inDelivered += taken;
}

// Commits the cursor and requests one byte into *slot. Returns the byte, or -1
// when nothing was delivered (the source is exhausted or a read failed) or
// cancelFlag is set: the decoder then ends the entry. The caller reloads its
// cursor from InputCursor and InputDirectEnd afterwards.
int32_t TakeInputByte(const uint8_t* next, uint16_t* slot);

#endif
