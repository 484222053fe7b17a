// The input source: the data bytes of one entry, read in chunks of up to 5000
// bytes through the input port ReadArchiveBytes and decrypted when the entry
// is encrypted. The decoder takes them one per request, followed by ten zero
// bytes and then nothing; the stored copy takes whole chunks (RefillInput).
#include "base/aes.h"
#include "base/cipher.h"
#include "decode/inflate.h"
#include "decode/input.h"

// Removes the traditional encryption from the bytes of the chunk just read
// that the source will deliver: all of them up to the entry's end, and at
// least the first (the request that read the chunk delivers it even when a
// size takeover has put the limit behind it). Bytes past the entry's end stay
// as read and never reach the keys, so the key state runs exactly over the
// entry's bytes, in order, as if each were decrypted when delivered.
static void DecryptChunk() {
    int64_t count = (int64_t)ctx.inLimit - ctx.inDelivered;
    if (count < 1) count = 1;
    if (count > ctx.inFill) count = ctx.inFill;
    DecryptBytes(&ctx.keys, ctx.inBuffer, (int32_t)count);
}

// An AES entry's archive bytes, n of them read after the ctx.aesTaken before:
// its data (inLimit bytes, which the code covers as they were read) are
// decrypted, the 10 bytes of the code behind them kept, anything further
// left alone. Every chunk is read when the one before is used up, so the
// bytes come in the order of the file, each once. The extraction gives an
// AES entry a limit of 0 to kOsPosMax - 28 bytes (WriteFileEntry), and a size
// takeover one of at most kZipAesDataBound, so these sums stay below
// kOsPosMax. Data whose size no header records are all data until the
// takeover: a set's writer cuts such an entry inside its data, never inside
// the code.
static void TakeAesBytes(uint8_t* bytes, int32_t n) {
    OsPos data = ctx.inLimit - ctx.aesTaken;
    int32_t d = data <= 0 ? 0 : data < n ? (int32_t)data : n;
    ZipAesDecrypt(&ctx.aes, bytes, d);
    for (int32_t i = d; i < n && ctx.aesTaken + i - ctx.inLimit < kZipAesMacSize; i++)
        ctx.aesCode[(int32_t)(ctx.aesTaken + i - ctx.inLimit)] = bytes[i];
    // A takeover may leave the bytes taken before behind the new end.
    OsPos rest = ctx.inLimit + kZipAesMacSize - ctx.aesTaken;
    ctx.aesTaken += n < rest ? n : rest > 0 ? rest : 0;
}

// Reads the entry's next archive bytes into the chunk (at most want) and
// decrypts them; the bytes read, or 0 when none could be. When the read went
// on to a continuation volume, which stores the entry's real compressed size
// behind the salt or encryption header, an entry without a recorded size
// takes it over here (a stored copy asked for the whole chunk then, having
// no size). Of an AES entry's size the last 10 bytes are the code. The
// entry's bytes on that volume are left for the extraction loop, to find the
// next header.
static int32_t ReadEntryChunk(int32_t want) {
    int32_t n = ReadArchiveBytes(ctx.inBuffer, want);
    if (n > kInBufferSize) n = kInBufferSize;
    ctx.inFill = n > 0 ? n : 0;
    ctx.inPos = 0;
    if (n <= 0) return 0;
    int32_t aes = kAesRead && ctx.entryEncrypted == kEncryptionAes;
    if (ctx.splitEntrySize != 0) {
        OsPos size = ctx.splitEntrySize;
        ctx.splitRemainder = size - (aes ? ctx.aesTaken : ctx.inDelivered);
        // A size without room for the code, or with more data than an AES
        // entry may have, leaves no data: the code cannot match.
        if (aes) size = (uint32_t)size - kZipAesMacSize > kZipAesDataBound ? 0 : size - kZipAesMacSize;
        ctx.inLimit = size;
        ctx.splitEntrySize = 0;
    }
    if (aes) TakeAesBytes(ctx.inBuffer, n);
    else if (ctx.entryEncrypted) DecryptChunk();
    return n;
}

int32_t AesCodeMatches() {
    uint8_t code[kZipAesMacSize];
    OsPos want;
    // What the decoder left unread of the data, and the code; they may run
    // over into the next volume.
    while ((want = ctx.inLimit + kZipAesMacSize - ctx.aesTaken) > 0 &&
           ReadEntryChunk(want < kInBufferSize ? (int32_t)want : kInBufferSize) > 0) {
    }
    ZipAesFinish(&ctx.aes, code);
    int32_t differ = want != 0;
    for (int i = 0; i < kZipAesMacSize; i++) differ |= code[i] ^ ctx.aesCode[i];
    return !differ;
}

void BeginEntrySource(OsPos limit, int32_t encrypted) {
    ctx.entryEncrypted = encrypted;
    ctx.aesTaken = 0;
    ctx.inDelivered = 0;
    ctx.inLimit = limit;
    ctx.inFill = ctx.inPos = 0;
}

// A failed read means the archive cannot be read on (end of the last volume,
// a read error, a cancelled volume prompt or a Cancel, whose stop came first).
// The one exception: data without a recorded size that reaches the end of the
// set (the volume switch ends it without a stop) ends there; the decoder's
// look-ahead at its last code then gets trailing zeros, and an entry really
// cut short fails its own checks. Returns 0 either way.
int32_t RefillInput(int32_t want) {
    if (ReadEntryChunk(want) > 0) return 1;
    // With cancelFlag set the stop came first (the wizard's Cancel gives no
    // reason of its own): no read failure is made of it. A count of 0 is
    // outside the reader's contract; taking it as a failure keeps stale bytes
    // of the buffer from being delivered.
    if (!ctx.cancelFlag) {
        if (ctx.walkEnded && ctx.inLimit == kUnknownEntryLength) ctx.inLimit = ctx.inDelivered;
        else StopExtraction(kStopReadFailed);
    }
    return 0;
}

int32_t NextInputByte(uint16_t* slot) {
    // 64-bit comparisons: a size field near kOsPosMax must not wrap the limit.
    if ((int64_t)ctx.inDelivered >= (int64_t)ctx.inLimit + kInputTrailingZeros) return 0;
    if (ctx.inDelivered >= ctx.inLimit) {
        // Past the entry's bytes: zeros, which are not decrypted. A decoder
        // that needs more bits than the stream holds (its lookahead at the
        // end of the last block) gets them from here.
        ctx.inDelivered++;
        *slot = 0;
        return 8;
    }
    // Without a stop the entry's data ended with the set: go on with the zeros.
    if (ctx.inPos >= ctx.inFill && !RefillInput(kInBufferSize)) return ctx.cancelFlag ? 0 : NextInputByte(slot);
    *slot = ctx.inBuffer[ctx.inPos];
    ctx.inPos++;
    ctx.inDelivered++;
    return 8;
}

int32_t TakeInputByte(const uint8_t* next, uint16_t* slot) {
    CommitInput(next);
    if (NextInputByte(slot) == 0 || ctx.cancelFlag) return -1;
    return *slot;
}
