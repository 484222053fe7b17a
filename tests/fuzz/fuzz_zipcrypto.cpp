// The traditional PKWARE decryption with its header check, through the entry
// writer (stored entries decrypted chunk by chunk, deflated ones through the
// compressed input source).
//
// Input: byte 0 bit 0 = deflated, bit 1 = the rest is raw (a 12-byte header,
// the check byte and the ciphertext, as found in an archive) rather than a
// plaintext to encrypt; byte 1 = password length (mod 41), then the password.
//
// Round trip: a plaintext encrypted with the password (the test builder's own
// encryptor) must pass the header check, twice with the same keys, and
// decrypt to itself. Raw input: the check must agree with a bitwise
// reference, and an accepted stored entry must decrypt as the reference does.
// The check tries the password in each of its forms (PasswordForm: a password
// beyond ASCII as ANSI bytes first, then as UTF-8), so the reference takes the
// same forms, the first that fits; one of the 256 wrong forms passes the check
// byte by chance, which the round trip allows.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "base/context.h"
#include "base/text.h"
#include "container/container.h"
#include "extract/extract.h"
#include "fuzz/harness.h"
#include "os/os.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"

namespace {

const char* const kTarget = "fuzz_zipcrypto";

// The cipher as the ZIP application note gives it, bit by bit.
struct Reference {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    static uint32_t Crc(uint32_t c, uint8_t b) {
        c ^= b;
        for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        return c;
    }
    void Update(uint8_t p) {
        k0 = Crc(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = Crc(k2, (uint8_t)(k1 >> 24));
    }
    uint8_t Stream() const {
        uint16_t t = (uint16_t)(k2 | 2);
        return (uint8_t)(((uint32_t)t * (uint16_t)(t ^ 1)) >> 8);
    }
    uint8_t Decrypt(uint8_t c) {
        uint8_t p = (uint8_t)(c ^ Stream());
        Update(p);
        return p;
    }
};

// The first form of ctx.entryPassword whose keys pass the check byte of the
// header, into *fitting; *ref holds its keys behind the header. False when
// none fits.
bool FittingForm(const uint8_t* header, uint32_t crc, Reference* ref, std::string* fitting) {
    char form[kEntryPasswordChars + 1];
    for (int32_t f = 0; PasswordForm(ctx.entryPassword, f, form, sizeof form); f++) {
        *ref = Reference();
        for (const char* p = form; *p; p++) ref->Update((uint8_t)*p);
        uint8_t last = 0;
        for (int i = 0; i < 12; i++) last = ref->Decrypt(header[i]);
        if (last == (uint8_t)(crc >> 24)) {
            *fitting = form;
            return true;
        }
    }
    return false;
}

// The header check with one check byte, every form from the first.
int32_t CheckHeader(const uint8_t* header, uint32_t crc) {
    int32_t form = 0;
    return CheckEncryptionHeader(header, crc, crc, &form);
}

// Writes the entry's bytes to a file and runs the writer over them with the
// keys the header check left. Returns the writer's result; *out = the file.
int32_t Extract(const std::string& enc, uint16_t method, std::string* out) {
    const std::string& root = FuzzRoot();
    FuzzWrite(root + "/in.bin", (const uint8_t*)enc.data(), enc.size());
    OsFile vol = OsOpenRead("in.bin");
    if (vol < 0) FuzzFail(kTarget, "cannot open in.bin");
    ctx.volHandle = vol;
    ctx.outHandle = OsCreate("C:\\out\\o.bin");
    if (ctx.outHandle < 0) FuzzFail(kTarget, "cannot create o.bin");
    int32_t r = WriteEntry(vol, 12, method, (int32_t)enc.size() - 12, 1, kUnknownOutputSize) == kFailNone &&
                !ctx.cancelFlag;
    CloseEntryFile(0, 0, 0, 0);
    OsClose(vol);
    ctx.volHandle = -1;
    *out = FuzzRead(root + "/C/out/o.bin");
    return r;
}

}  // namespace

int FuzzZipCrypto(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint16_t method = (data[0] & 1) ? 8 : 0;
    bool raw = data[0] & 2;
    size_t pwLen = data[1] % 41;
    if (size < 2 + pwLen) return 0;
    std::string password((const char*)data + 2, pwLen);
    for (char& c : password)
        if (c == 0) c = 'x';
    std::string rest((const char*)data + 2 + pwLen, size - 2 - pwLen);

    FuzzBegin();
    mkdir((FuzzRoot() + "/C/out").c_str(), 0755);
    Ui().onPump = [] {
        if (Ui().pumps > 400) ctx.cancelFlag = 1;
    };
    TextCopy(ctx.entryPassword, password.c_str(), sizeof ctx.entryPassword);

    if (!raw) {
        uint32_t crc = Crc32(rest);
        std::string enc = ZipCryptoEncrypt(method == 8 ? RawDeflate(rest) : rest, password, crc);
        if (CheckHeader((const uint8_t*)enc.data(), crc) != 1)
            FuzzFail(kTarget, "the right password was refused");
        uint32_t k0 = ctx.keys.key0, k1 = ctx.keys.key1, k2 = ctx.keys.key2;
        if (CheckHeader((const uint8_t*)enc.data(), crc) != 1 || k0 != ctx.keys.key0 || k1 != ctx.keys.key1 ||
            k2 != ctx.keys.key2)
            FuzzFail(kTarget, "a second check of the same header differs");
        std::string out;
        Reference ref;
        std::string fitting;
        // A form before the password's own bytes that passes by chance keys
        // the data wrongly, as any wrong password passing the check byte does.
        if (FittingForm((const uint8_t*)enc.data(), crc, &ref, &fitting) && fitting == password) {
            if (Extract(enc, method, &out) != 1) FuzzFail(kTarget, "an intact encrypted entry was not written");
            if (out != rest) FuzzFail(kTarget, "decrypted entry differs from its plaintext");
        }
    } else if (rest.size() >= 13) {
        const uint8_t* header = (const uint8_t*)rest.data();
        uint32_t crc = (uint32_t)(uint8_t)rest[12] << 24;
        std::string enc = rest.substr(0, 12) + rest.substr(13);
        Reference ref;
        std::string fitting;
        bool fits = FittingForm(header, crc, &ref, &fitting);
        int32_t accepted = CheckHeader(header, crc);
        if (accepted != fits) FuzzFail(kTarget, "header check disagrees with the reference");
        if (accepted) {
            std::string out;
            int32_t r = Extract(enc, method, &out);
            if (method == 0) {
                std::string want;
                for (size_t i = 12; i < enc.size(); i++) want += (char)ref.Decrypt((uint8_t)enc[i]);
                if (r != 1 || out != want) FuzzFail(kTarget, "stored entry decrypts unlike the reference");
            }
        }
    }
    FuzzEnd(kTarget);
    return 0;
}
