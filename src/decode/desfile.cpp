// Decryptor of the encrypted-file format (layout in desfile.h).
//
// Key material lives in two places: the 10 key bytes of the object, kept from
// construction to destruction, and the 129-byte schedule, which exists only
// while Decrypt runs. Both are overwritten with zeros through volatile
// stores before they are released, so the compiler cannot drop the wipe as
// dead stores to memory about to be freed.
#include "decode/desfile.h"

#include "base/text.h"
#include "decode/des.h"
#include "os/os.h"

const char kDesFileHeaderText[] = "Velumor encrypted file.";

namespace {

enum {
    kBlockSize = 8,
    kCountByte = 7,          // index of the last block's count of valid bytes
    kChunkSize = 4000        // bytes read per call (500 blocks); under one page of stack
};
static_assert(kChunkSize % kBlockSize == 0, "chunks hold whole blocks");

// Reads until count bytes came or the file ended: the count read, or -1 when
// a read failed (a failed read must not pass for the end of the file, or a
// truncated plaintext would be taken as the whole).
int32_t ReadFull(OsFile f, uint8_t* buf, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        int32_t n = OsRead(f, buf + done, count - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int32_t WriteAll(OsFile f, const uint8_t* buf, int32_t count) {
    return count == 0 || OsWrite(f, buf, count) == count;
}

// Body of the format after the header: at most `left` bytes of in. Blocks are
// decrypted a chunk at a time; the last block of a chunk stays pending until
// the next read shows whether another block follows, because only the file's
// last block is cut to its count byte. Returns 0 when a read or a write fails.
int32_t DecryptBlocks(const uint8_t* schedule, OsFile in, int32_t left, OsFile out) {
    uint8_t buf[kChunkSize];
    uint8_t pending[kBlockSize];
    int32_t havePending = 0;
    for (;;) {
        int32_t n = ReadFull(in, buf, left < kChunkSize ? left : kChunkSize);
        if (n < 0) return 0;
        left -= n;
        int32_t blocks = n / kBlockSize; // 1..7 bytes after the last block are ignored
        if (blocks > 0) {
            if (havePending && !WriteAll(out, pending, kBlockSize)) return 0;
            for (int32_t i = 0; i < blocks; i++) DesBlock(schedule, buf + i * kBlockSize, buf + i * kBlockSize);
            int32_t whole = (blocks - 1) * kBlockSize;
            if (!WriteAll(out, buf, whole)) return 0;
            for (int32_t i = 0; i < kBlockSize; i++) pending[i] = buf[whole + i];
            havePending = 1;
        }
        if (n < kChunkSize) break;
    }
    if (havePending) {
        // A count above 8 cannot describe the block (most likely a wrong
        // key): nothing of the block is written.
        int32_t count = pending[kCountByte];
        if (count <= kBlockSize && !WriteAll(out, pending, count)) return 0;
    }
    return 1;
}

} // namespace

void DesPasswordKey(const char* password, uint8_t key[8], DesLeadByteTest isLead) {
    for (int32_t i = 0; i < 8; i++) key[i] = 0;
    if (!password) return;
    int32_t i = 0;
    while (i < 8 && password[i]) {
        uint8_t c = (uint8_t)password[i];
        int32_t lead = isLead && isLead(c);
        if (lead && i == 7) break; // the trail byte would be cut off: the lead stays NUL
        key[i++] = c;
        if (lead && password[i]) {
            key[i] = (uint8_t)password[i];
            i++;
        }
    }
}

DesFileDecryptor::DesFileDecryptor(const char* password, int32_t utf8Password) {
    schedule = 0;
    for (int32_t i = 0; i < 10; i++) key[i] = 0;
    DesPasswordKey(password, key, utf8Password ? 0 : OsIsLeadByte);
    for (int32_t i = 0; i < kDesFileHeaderSize; i++) header[i] = 0;
    for (int32_t i = 0; kDesFileHeaderText[i]; i++) header[i] = (uint8_t)kDesFileHeaderText[i];
}

DesFileDecryptor::~DesFileDecryptor() {
    if (schedule) {
        TextWipe(schedule, kDesScheduleSize);
        OsFree(schedule);
        schedule = 0;
    }
    TextWipe(key, sizeof key);
}

// 1 when both files opened and every read and write succeeded. A failed read
// or write removes the partial output, so that a truncated plaintext never
// takes the place of the input.
int32_t DesFileDecryptor::DecryptFile(const char* inputPath, const char* outputPath) {
    int32_t result = 0;
    OsFile in = OsOpenRead(inputPath);
    if (in >= 0) {
        OsFile out = OsCreate(outputPath);
        if (out >= 0) {
            result = Decrypt(in, 0x7FFFFFFF, out);
            OsClose(out);
            if (!result) OsDeleteFile(outputPath);
        }
        OsClose(in);
    }
    return result;
}

// Without a schedule nothing is read.
int32_t DesFileDecryptor::Decrypt(OsFile in, int32_t length, OsFile out) {
    DesKeySchedule(&schedule, key, 8, 1);
    if (!schedule) return 0;
    uint8_t skipped[kDesFileHeaderSize]; // the header is not examined
    int32_t got = ReadFull(in, skipped, length < kDesFileHeaderSize ? length : kDesFileHeaderSize);
    // A file shorter than the header holds no block: empty plaintext.
    int32_t result = got == kDesFileHeaderSize ? DecryptBlocks(schedule, in, length - got, out) : got >= 0;
    TextWipe(schedule, kDesScheduleSize);
    OsFree(schedule);
    schedule = 0;
    return result;
}
