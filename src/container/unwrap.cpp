// Unwrapping of an encrypted archive body.
//
// The bytes of a volume from its data start to its end form one encrypted
// file. They are decrypted straight into the temporary file of the volume
// (TempBodyName), which then stands in for the volume: volHandle reads it
// from position 0. The system deletes that file when its handle closes
// (OsCreateTemporary), so no plaintext outlives the run, not even a killed
// one. The first volume's body must begin with a local file header; that
// test is the only check of the password, and the prompt repeats until it
// passes or the user cancels. Continuation volumes reuse the password and are
// not tested (their bodies usually begin inside an entry).
#include "base/context.h"
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "decode/desfile.h"
#include "os/os.h"

void TempBodyName(char* name, int32_t volume) {
    TextCopy(name, ctx.tempFolder, kTempNameSize);
    int32_t n = TextLength(name);
    TextFormatNumber(name + n, kTempNameSize - n, n ? "\\temp%d.fxe" : "temp%d.fxe", volume);
}

void RemoveTempFolder() {
    if (ctx.tempFolder[0] && OsRemoveDirectory(ctx.tempFolder)) ctx.tempFolder[0] = 0;
}

namespace {

// Makes this run's folder in tempParent: the first of "sfx1" .. "sfx999" that
// can be created, so never one that was there before (another run's, or a
// link someone placed). 0 when none can be made; nothing is then written.
int32_t MakeTempFolder() {
    if (!ctx.tempParent[0] || ctx.tempFolder[0]) return 1;
    for (int32_t i = 1; i < 1000; i++) {
        TextCopy(ctx.tempFolder, ctx.tempParent, kPathSize);
        int32_t n = TextLength(ctx.tempFolder);
        const char* form = n && ctx.tempFolder[n - 1] != '\\' ? "\\sfx%d" : "sfx%d";
        if (TextFormatNumber(ctx.tempFolder + n, kPathSize - n, form, i) && OsCreateDirectory(ctx.tempFolder))
            return 1;
    }
    ctx.tempFolder[0] = 0;
    return 0;
}

void ClearPassword() { TextWipe(ctx.archivePassword, sizeof ctx.archivePassword); }

} // namespace

OsFile DecryptBody(OsFile volume, OsPos start, OsPos end, const char* name, int32_t form) {
    char password[kArchivePasswordSize];
    if (!PasswordForm(ctx.archivePassword, form, password, sizeof password)) return -1;
    // The decryptor holds the key only for this attempt; leaving the scope
    // wipes it.
    DesFileDecryptor decryptor(password, form == 1);
    TextWipe(password, sizeof password);
    OsFile plain = OsCreateTemporary(name);
    if (plain < 0) return kBodyUnwritable;
    // The builder writes no body of 2 GiB or more: the decryptor counts in 32 bits.
    OsPos length = end - start;
    if (length < 0 || length > 0x7FFFFFFF || OsSeek(volume, start, kOsSeekSet) != start ||
        !decryptor.Decrypt(volume, (int32_t)length, plain) ||
        OsSeek(plain, 0, kOsSeekSet) != 0) {
        OsClose(plain);
        return kBodyUnwritable;
    }
    return plain;
}

namespace {

int32_t BeginsWithLocalHeader(OsFile f) {
    uint8_t sig[4];
    return OsRead(f, sig, 4) == 4 && Get32(sig) == kLocalHeaderSig;
}

} // namespace

// On entry archivePos is the data start in the open volume (the archive start
// A of the first volume, M' + 12 of a continuation volume) and volEnd the end
// of its archive bytes.
//
// Returns 1 with volHandle = the decrypted temporary file at position 0 and
// archivePos = 0; the volume file it replaces is closed.
// Returns 0 when the user cancelled the password prompt (the prompt has set
// cancelFlag; volHandle and archivePos are untouched), or with stop reason
// kStopReadFailed when no folder for the temporary file can be made in
// tempParent or the body could not be decrypted into it whole; a
// continuation volume is then closed, with volHandle -1 and walkEnded, so
// the extraction stops instead of reading a missing or partial body.
int32_t UnwrapEncryptedBody() {
    char name[kTempNameSize];
    if (!MakeTempFolder()) {
        if (ctx.bodyVerified) {
            if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
            ctx.volHandle = -1;
            ctx.walkEnded = 1;
        }
        StopExtraction(kStopReadFailed);
        return 0;
    }
    TempBodyName(name, ctx.volNumber);
    ctx.bodyBase = ctx.archivePos;
    const OsPos start = ctx.archivePos;

    for (;;) {
        if (ctx.archivePassword[0] == 0) {
            ClearPassword();
            if (!AskPassword("", ctx.archivePassword, sizeof ctx.archivePassword)) {
                StopExtraction(kStopPasswordCancelled);  // the prompt has set cancelFlag
                return 0;
            }
        }
        // Continuation volumes take the form that opened the first one.
        OsFile plain = -1;
        int32_t verified = 0;
        for (int32_t form = ctx.bodyVerified ? ctx.archivePasswordForm : 0; form < kPasswordForms && !verified; form++) {
            if (plain >= 0) OsClose(plain);
            plain = DecryptBody(ctx.volHandle, start, ctx.volEnd, name, form);
            if (plain == kBodyUnwritable) break;
            verified = ctx.bodyVerified || (plain >= 0 && BeginsWithLocalHeader(plain));
            if (verified) ctx.archivePasswordForm = form;
        }
        if (plain >= 0 && OsSeek(plain, 0, kOsSeekSet) != 0) {
            OsClose(plain);
            plain = -1;
        }
        if (plain >= 0 && verified) {
            ctx.bodyVerified = 1;
            if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
            ctx.volHandle = plain;
            ctx.archivePos = 0;
            return 1;
        }
        if (plain >= 0) OsClose(plain);
        if (ctx.bodyVerified || plain == kBodyUnwritable) {
            // A continuation volume without its plaintext, or a temporary
            // file that cannot be written: stop here rather than let the
            // reader take a missing or partial body, or ask again for a
            // password that is not at fault.
            if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
            ctx.volHandle = -1;
            ctx.walkEnded = 1;
            StopExtraction(kStopReadFailed);
            return 0;
        }
        // Wrong password: ask again.
        ClearPassword();
    }
}
