// The extraction loop: every entry of the archive into the destination folder.
//
// Central-directory mode (single volume) walks the central file headers and
// reads each entry's local header at the offset they give. Streaming mode
// (multi-volume) finds each entry by scanning for the next local header,
// across volumes, and takes everything from it; there the attribute byte
// of the entry stands in the high byte of the local header's flags.
#include "extract/extract.h"
#include "base/text.h"
#include "base/ui.h"
#include "container/container.h"
#include "decode/inflate.h"
#include "os/os.h"

enum { kNameBufferSize = kEntryNameRead, kExtraBufferSize = 1024, kPromptPasswordSize = 300 };

// Per-entry state of the loop.
struct Entry {
    EntryHeader info;                  // what the entry is: its central header; in streaming mode its local one
    EntryHeader local;                 // its local header
    AesField aes;                      // the AES block of its header's extra field (version 0: none)
    uint8_t cryptHeader[kZipAesMaxSaltSize + kZipAesVerifierSize]; // encryption header, or AES salt and verifier
    OsPos headerPos;                   // streaming: offset of the local header
    int32_t headerVolume;              // streaming: the volume it lies on
    OsPos dataPos;                     // first byte behind name and extra field
    int32_t nameFits;                  // the name fitted entryPath after cleaning
    int32_t nameRead;                  // the name could be read whole (a name over its buffer is not read)
    int32_t encrypted;                 // EntryEncryption
    int32_t result, attempted;
    int32_t form;                      // the password's next form to try (PasswordForm)
    uint32_t nameCrc;                  // streaming: of its name as read, for the end-of-set check
    uint32_t utcTime;                  // modification time of an extended-timestamp or NTFS field; 0: none
};

// Characters Windows refuses in file names; ':' would name an NTFS stream.
static int32_t IsForbiddenInName(uint8_t c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Cleans an entry name (UTF-8) so that it can only name a place inside the
// destination: a drive prefix, leading separators and "." and ".." components
// go, both '/' and '\' separate, a character Windows forbids in names becomes
// '_'. Writes the rest with '\' separators, device names and trailing dots
// and spaces changed (GuardReservedNames); returns its length, or -1 when it
// does not fit cap bytes.
static int32_t CleanEntryName(const char* raw, char* out, int32_t cap) {
    const char* p = raw;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    int32_t len = 0;
    while (*p) {
        while (*p == '/' || *p == '\\') p++;
        const char* start = p;
        while (*p && *p != '/' && *p != '\\') p++;
        int32_t n = (int32_t)(p - start);
        if (n == 0 || (n == 1 && start[0] == '.') || (n == 2 && start[0] == '.' && start[1] == '.')) continue;
        if (len + (len ? 1 : 0) + n > cap - 1) return -1;
        if (len) out[len++] = '\\';
        for (int32_t i = 0; i < n; i++) out[len++] = IsForbiddenInName((uint8_t)start[i]) ? '_' : start[i];
    }
    out[len] = 0;
    return GuardReservedNames(out, len, cap);
}

// Reads the entry's name (nameLen bytes at the current position) and its
// extra field (which follows) and puts the cleaned UTF-8 form of the name into
// entryPath at baseLen. Returns 0 when the name is empty after cleaning;
// e->nameFits tells whether it fitted, the whole path within 259 UTF-16 units.
static int32_t TakeEntryName(Entry* e, int32_t streaming, int32_t baseLen, int32_t* isFolderName) {
    uint32_t nameLen = e->info.nameLen;
    char raw[kNameBufferSize];
    uint32_t take = nameLen < kNameBufferSize ? nameLen : 0;
    int32_t n = take ? OsRead(ctx.volHandle, raw, (int32_t)take) : 0;
    raw[n > 0 ? n : 0] = 0;
    e->nameCrc = Crc32Update(0xFFFFFFFFu, (const uint8_t*)raw, n > 0 ? n : 0);
    *isFolderName = n > 0 && (raw[n - 1] == '/' || raw[n - 1] == '\\');
    ctx.entryPath[baseLen] = 0;
    e->nameFits = nameLen < kNameBufferSize && n == (int32_t)nameLen;
    // A name that fits its buffer but could not be read whole: the archive
    // could not be read there; the box shows what of the name was read.
    e->nameRead = nameLen >= kNameBufferSize || n == (int32_t)nameLen;
    if (!e->nameRead) TextCopy(ctx.entryPath + baseLen, raw, kPathSize - baseLen);
    if (!e->nameFits) return 1;
    // Only the first kExtraBufferSize bytes of the extra field are looked at.
    uint8_t extra[kExtraBufferSize];
    int32_t extraLen = (int32_t)e->info.extraLen;
    if (extraLen > kExtraBufferSize) extraLen = kExtraBufferSize;
    extraLen = extraLen ? OsRead(ctx.volHandle, extra, extraLen) : 0;
    e->utcTime = ExtraModTime(extra, extraLen > 0 ? extraLen : 0);
    if (kAesRead) ReadAesField(extra, extraLen > 0 ? extraLen : 0, &e->aes);
    char name[3 * kNameBufferSize];
    int32_t decoded =
        DecodeEntryName(raw, n, e->info.flags, e->info.versionMadeBy, extra, extraLen > 0 ? extraLen : 0, streaming,
                        name, sizeof name);
    int32_t len = decoded ? CleanEntryName(name, ctx.entryPath + baseLen, kPathSize - baseLen) : -1;
    if (len < 0 || TextUtf16Length(ctx.entryPath) > kPathChars) {
        // Not written; the error box names the entry by as much of its own
        // name as the buffer holds.
        TextCopy(ctx.entryPath + baseLen, decoded ? name : raw, kPathSize - baseLen);
        e->nameFits = 0;
        return 1;
    }
    return len > 0;
}

static void SendCancelTexts() {
    SendProgress(0, WizardTexts[kTextCanceled]);
    SendDone(0);
}

// Asks until a password fits the entry's encryption header or AES verifier;
// 0 on Cancel. When the data came out wrong with one form of the password at
// hand (a wrong key that passed the check by chance), e->form goes on with
// its other forms, and those that pass the check come before the prompt. An
// entry written with a data descriptor (flag bit 3) may carry its check byte
// in the high byte of the modification time instead of the CRC, as Info-ZIP
// writes it; both are accepted then. An AES entry whose data failed after
// its 2-byte verifier passed (which a wrong password does 1 time in 65,536)
// is damaged: -1 once no other form passes, and no question is asked, which
// would come back for ever over damaged data.
static int32_t SettlePassword(Entry* e, int32_t baseLen, int32_t again) {
    uint32_t crc = e->local.crc;
    uint32_t alt = (e->local.flags & kFlagDataDescriptor) ? e->local.time << 16 : crc;
    int32_t aes = kAesRead && e->encrypted == kEncryptionAes;
    for (;;) {
        if (ctx.entryPassword[0] && (aes ? CheckAesVerifier(e->cryptHeader, (int32_t)e->aes.strength, &e->form)
                                         : CheckEncryptionHeader(e->cryptHeader, crc, alt, &e->form)))
            return 1;
        if (again && aes) return -1;
        char typed[kPromptPasswordSize];
        do {
            typed[0] = 0;
            if (!AskPassword(ctx.entryPath + baseLen, typed, kPromptPasswordSize)) return 0;
        } while (typed[0] == 0);
        TextCopy(ctx.entryPassword, typed, sizeof ctx.entryPassword);
        e->form = 0;
    }
}

// Settles an existing output file with attributes a (never -1): 1 to write
// over it, 0 when the user keeps it. What is at a path is told by its
// attributes, never by opening it: a file the user cannot read exists all
// the same, and opening a FIFO would wait.
static int32_t SettleExistingFile(int32_t a) {
    if (!ctx.cfgConfirmOverwrite || (a & kAttrDirectory)) return 1;
    int32_t answer = AskOverwrite();
    if (answer == 1) return 0;
    if (answer == 2) ctx.cfgConfirmOverwrite = 0;
    return 1;
}

// A folder entry: a folder that stands there already is kept as it is, its
// owner, permissions and contents included. A link or a file in its place
// fails the entry, as in Info-ZIP unzip, and is left as it is; so does a
// link among its parent folders. 1 when the folder stands.
static int32_t MakeFolderEntry(char* fsPath, int32_t baseLen) {
    if (!CreateParentFolders(fsPath, baseLen)) return 0;
    // A new name is made at once (it fails on anything of that name, a link
    // included); under Wine each look-up of a missing name scans its folder.
    if (OsCreateDirectory(fsPath)) return 1;
    ctx.entryOsError = OsLastError();
    int32_t a = OsGetAttributes(fsPath);
    return a != -1 && !(a & kAttrReparsePoint) && (a & kAttrDirectory);
}

// Streaming mode, an entry whose local header leaves the CRC-32 0 behind a
// data descriptor: its values are read from the descriptor where the data
// ended (outSize bytes came out of it), within the volumes' archive bytes,
// with or without the signature; without it, 12 bytes are a descriptor only
// when their compressed size is the data's. A descriptor may run over into
// the next volume, where the reader goes on; the data may have ended at a
// volume's end, the descriptor then standing at the next one's data start.
// The CRC-32 goes into e->info, and the data's length into e->local, for the
// step over the data (none when the descriptor lies on a later volume than
// the header: the scan goes on from where the reader stands). 0 when the
// descriptor's uncompressed size is not outSize, or when no descriptor is
// found behind data whose size the header does not record either; without a
// descriptor the local header's values stand. Not inlined into the loop: 12
// bytes less in the stub.
__attribute__((noinline)) static int32_t TakeDataDescriptor(Entry* e, int32_t crypt, OsSize outSize) {
    // The decoder of data without a recorded size has given back the bytes
    // it read past the stream's end.
    OsPos length = ctx.inLimit < kUnknownEntryLength ? ctx.inLimit : ctx.inDelivered;
    // Once the data has reached another volume, archivePos is that volume's
    // data start, and the entry's bytes there are splitRemainder (0 when
    // only the decoder's look-ahead went there).
    OsPos end = ctx.volNumber != e->headerVolume ? ctx.archivePos + ctx.splitRemainder : e->dataPos + crypt + length;
    length += crypt;             // the descriptor's compressed size counts the encryption header
    int32_t sized = e->local.compSize != 0;
    e->local.compSize = (OsSize)length;
    uint8_t d[kDataDescriptorSize];
    int32_t got = 0, volume = ctx.volNumber;
    if (end > ctx.volEnd || OsSeek(ctx.volHandle, end, kOsSeekSet) < 0) return sized;
    // The reader stops at the volume's archive bytes and goes on to the next
    // volume; at the end of the set it ends the loop.
    for (int32_t n; got < kDataDescriptorSize && (n = ReadArchiveBytes(d + got, kDataDescriptorSize - got)) > 0;)
        got += n;
    if (ctx.volNumber != volume) ctx.splitRemainder = 0;
    if (ctx.volNumber != e->headerVolume) e->local.compSize = 0;
    if (got < kDataDescriptorSize - 4) return sized;
    const uint8_t* p = d + (got == kDataDescriptorSize && Get32(d) == kDataDescriptorSig ? 4 : 0);
    if (Get32(p + kDescCompSize) != (uint32_t)length) return sized;
    e->info.crc = Get32(p + kDescCrc);
    return Get32(p + kDescSize) == (uint32_t)outSize;
}

// The name an entry's data is written under while it is to replace an
// existing file: the file's own name with kPartSuffix, in the same folder, so
// that the move over the original is a rename. 0 when that name would pass
// the path limit.
static int32_t PartFileName(const char* path, char* part) {
    if (TextUtf16Length(path) + kPartSuffixChars > kPathChars) return 0;
    TextCopy(part, path, kPathSize);
    TextAppend(part, kPartSuffix, kPathSize);
    return 1;
}

// Creates the replacement's file as a new name. A file of that name is what
// a run that was killed while it replaced the file left: it goes first. A
// link or a folder there is no such leftover and fails the entry. A failure
// leaves its reason in ctx.entryOsError: that of the call that failed, not
// of the look that followed it.
static OsFile CreatePartFile(const char* part) {
    OsFile f = OsCreateNew(part);
    if (f >= 0) return f;
    ctx.entryOsError = OsLastError();
    int32_t a = OsGetAttributes(part);
    if (a == -1 || (a & (kAttrReparsePoint | kAttrDirectory))) return -1;
    if (a & kAttrReadOnly) OsSetAttributes(part, 0);
    f = OsDeleteFile(part) ? OsCreateNew(part) : -1;
    if (f < 0) ctx.entryOsError = OsLastError();
    return f;
}

// Moves the checked replacement over the original (attributes a), which
// loses the read-only, hidden and system attributes it had, as a deleted
// file would; when the move fails, they are given back and the original
// stays as it was.
static int32_t MovePartFile(const char* part, const char* path, int32_t a) {
    int32_t reset = (a & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0;
    if (reset) OsSetAttributes(path, 0);
    if (OsReplaceFile(part, path)) return 1;
    ctx.entryOsError = OsLastError();
    if (reset) OsSetAttributes(path, (uint32_t)a);
    return 0;
}

// Writes a file entry (steps from the password to the file time). Returns 0
// when the user cancelled the password prompt. An entry that cannot be
// extracted is refused before its file is made or a password is asked for.
// The output's CRC-32 is checked against the header's (central-directory
// mode: the central one; streaming mode: the local one, or the data
// descriptor's when that holds it). A file whose data does not match is deleted, as
// 7-Zip does, so that nothing wrong is left looking complete, and a file it
// was to replace stays as it was (bsdtar's safe writes keep it too). In an
// encrypted entry a mismatch means a password that passed the check byte by
// chance (1 in 256), and so does Deflate data that does not decode: the
// password's other form, when it passes the check too, and then the prompt
// are tried, and the entry is written afresh (an AES entry, whose data also
// fail its code, tries the other form only: SettlePassword);
// streaming mode reads the data again from the entry's volume (when that
// volume is no longer found, it is a failed entry).
static int32_t WriteFileEntry(Entry* e, char* fsPath, int32_t baseLen, int32_t streaming, int32_t closers) {
    uint32_t method = e->info.method;
    e->encrypted = (e->local.flags & kFlagEncrypted) ? kEncryptionTraditional : kEncryptionNone;
    // An AES entry gives its real method in its AES block. Its code follows
    // the data, so the data's end must be known: a local header of a split
    // set that records no size takes it over from the continuation volume
    // the data run into (an entry that runs over keeps its uncompressed
    // size); with neither size (a streaming writer's, the sizes in a
    // descriptor) it stays unknown, and such an entry is refused as AES
    // encryption. (A central header has the sizes: an AES entry's compressed
    // size is never 0.)
    if (kAesRead && method == kMethodAes && e->aes.version && e->encrypted && (e->info.compSize || e->info.size)) {
        e->encrypted = kEncryptionAes;
        e->info.method = method = e->aes.method;   // the error box names the real method
    }
    if ((method != kMethodStored && method != kMethodDeflate && method != kMethodDeflate64 && method != kMethodLzma &&
         !LibraryTakes(method)) ||
        (e->local.flags & kFlagStrongEncryption)) {
        ctx.entryFailure = kFailMethod;
        return 1;
    }
    int32_t aes = kAesRead && e->encrypted == kEncryptionAes;
    // The encryption header in front of the data (an AES entry's salt and
    // verifier) and behind it (the AES code).
    int32_t crypt = aes ? ZipAesSaltSize((int32_t)e->aes.strength) + kZipAesVerifierSize
                        : e->encrypted ? kEncryptionHeaderSize : 0;
    int32_t trailer = aes ? kZipAesMacSize : 0;
    // Salt, verifier and code fit, and the data's length stays a positive
    // position (the input source's sums over it too: TakeAesBytes). A size
    // of 0 is a split entry's that is not recorded, checked when it is taken
    // over (in a central header it leaves no data, and the code cannot match).
    if (aes && (e->info.compSize - 1 < (OsSize)(crypt + trailer - 1) || e->info.compSize > (OsSize)kOsPosMax)) {
        ctx.entryFailure = kFailDamaged;
        return 1;
    }
    // AE-2 records a CRC-32 of 0: the code is the check.
    int32_t crcChecked = !(aes && e->aes.version == kAesVendorAe2);
    int32_t described = streaming && (e->local.flags & kFlagDataDescriptor) && e->local.crc == 0;
    // Flag bit 3 leaves a split set's sizes to the descriptor: no bound then.
    int32_t sizeDeclared = !(streaming && (e->local.flags & kFlagDataDescriptor));
    for (int32_t again = 0;; again = 1) {
        if (e->encrypted) {
            if (OsSeek(ctx.volHandle, e->dataPos, kOsSeekSet) < 0 ||
                OsRead(ctx.volHandle, e->cryptHeader, crypt) != crypt) {
                return 1;        // result 0: the error box follows
            }
            int32_t settled = SettlePassword(e, baseLen, again);
            if (!settled) return 0;
            if (settled < 0) return 1;   // the failure of the last try stands
        }
        // A link in the entry's place or among its folders is neither
        // followed nor removed (removing one can reach its target on some
        // systems): the entry fails. The folders are made here, before
        // anything of that name is looked at or asked about.
        if (!CreateParentFolders(fsPath, baseLen)) return 1;
        // A new name is made at once; only a name that is taken (or cannot
        // be made) is looked at: a link fails the entry, a file or folder
        // goes to the overwrite question.
        int32_t a = -1;
        ctx.outHandle = OsCreateNew(fsPath);
        if (ctx.outHandle < 0) {
            ctx.entryOsError = OsLastError();   // before the calls that follow, which have their own
            // The name may be a file of the run that is still being closed.
            TakeClosedFiles(kTakeAll);
            if (ctx.cancelFlag) return 1;
            a = OsGetAttributes(fsPath);   // -1: nothing of that name
            if (a != -1 && (a & kAttrReparsePoint)) {
                ctx.entryOsError = (OsError)kReasonLinkInPlace;
                return 1;
            }
            if (!again && a != -1 && !SettleExistingFile(a)) {
                e->attempted = 0;
                return 1;
            }
        }
        // An existing file stays untouched until its replacement is complete
        // and checked: the data goes into a new file of the replacement's
        // name (PartFileName) and is moved over the original only then.
        char part[kPathSize];
        const char* out = fsPath;
        if (a != -1) {
            if (a & kAttrDirectory) {    // no file replaces a folder
                ctx.entryOsError = (OsError)kReasonFolderInPlace;
                return 1;
            }
            if (!PartFileName(fsPath, part)) {
                ctx.entryFailure = kFailName;
                return 1;
            }
            out = part;
            ctx.outHandle = CreatePartFile(part);
        }
        // Nothing of the entry's name could be made: CREATE_ALWAYS would
        // follow a link that appeared there meanwhile.
        if (ctx.outHandle < 0) return 1;
        // A local header without a compressed size (a split entry, or
        // deflated data whose sizes follow in a descriptor) lets the input
        // source run on until the size is known or the decoder ends; a
        // central header always has the size, as unzip and 7-Zip take it.
        int32_t sizeKnown = !streaming || e->local.compSize != 0 ||
                            (e->local.size == 0 && !(described && (MethodEndsItself(method) || LibraryTakes(method))));
        // Subtracted unsigned: a stored size past kOsPosMax (in the stub 2^31
        // or more) stays the negative size it always was, without overflow.
        OsPos length = sizeKnown ? (OsPos)(e->info.compSize - (uint32_t)(crypt + trailer)) : (OsPos)kUnknownEntryLength;
        e->result = WriteEntry(ctx.volHandle, e->dataPos + crypt, (uint16_t)method, length, e->encrypted,
                               sizeDeclared ? e->info.size : kUnknownOutputSize) == kFailNone;
        // The descriptor follows the AES code, and its compressed size counts it.
        int32_t good = !ctx.cancelFlag && e->result &&
                       (!described || TakeDataDescriptor(e, crypt + trailer, ctx.entryOutput)) &&
                       (!crcChecked || ~ctx.entryCrc == e->info.crc);
        if (good && e->encrypted) ctx.entryPasswordForm ^= e->form - 1;   // the form that fitted (TryForms)
        // A new file that takes no attributes by name is closed off this
        // thread. The UTC time of an extended-timestamp field wins, as with
        // unzip; a file whose data turns out wrong is deleted, so its time
        // does not matter.
        if (good && out == fsPath && closers && !(e->info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem))) {
            CloseLater(fsPath, (uint16_t)e->info.date, (uint16_t)e->info.time, e->utcTime);
            break;
        }
        int32_t closed = CloseEntryFile(good, (uint16_t)e->info.date, (uint16_t)e->info.time, e->utcTime);
        // A stop leaves nothing of the entry under its name, which would
        // stand there looking complete: a new file goes, and the file it was
        // to replace stays as it was.
        if (ctx.cancelFlag) {
            OsDeleteFile(out);
            return 1;
        }
        if (good) {
            // A replacement goes over the original only once it is closed whole.
            if (closed && (out == fsPath || MovePartFile(part, fsPath, a))) break;
            ctx.entryFailure = kFailWrite;
            e->result = 0;
            OsDeleteFile(out);
            return 1;
        }
        // What was written of a failed entry is not left behind.
        OsDeleteFile(out);
        if (e->result) ctx.entryFailure = kFailCrc;
        e->result = 0;
        // Another password does not change what the stream asks for.
        if (ctx.entryFailure == kFailWrite || ctx.entryFailure == kFailMemory || !e->encrypted) return 1;
        if (streaming) {
            // The data are read again from where they begin: on the volume
            // still open, or on the entry's own volume found again when they
            // ran over into the next one (not found: the failure stands).
            // The walk goes on from there as after the first reading; the
            // data descriptor, when there is one, is read again.
            if (ctx.volNumber != e->headerVolume) {
                if (!ReopenVolume(e->headerVolume)) return 1;
                ctx.archivePos = e->dataPos;
                ctx.splitEntrySize = ctx.splitRemainder = 0;
            }
            e->local.compSize = e->info.compSize;
        }
    }
    return 1;
}

// The error box's text of each failure kind (EntryFailure's order).
static const uint8_t kFailureTexts[] = {kTextWriteError,  kTextWriteError,   kTextNameError,    kTextReadError,
                                        kTextMethodError, kTextDamagedError, kTextDamagedError, kTextMemoryError};
static_assert(sizeof kFailureTexts == kFailMemory + 1, "one text per failure kind");

// The error box's text for the failed entry at path.

static void FailureText(char* out, const Entry* e) {
    int32_t failure = ctx.entryFailure;
    TextFormat(out, kStatusSize, WizardTexts[kFailureTexts[failure]], ctx.entryPath);
    if (failure <= kFailWrite) {
        TextAppend(out, WriteErrorReasons[ctx.entryOsError], kStatusSize);
        TextAppend(out, ".", kStatusSize);
    }
    if (failure == kFailMethod) {
        char number[12];
        TextDecimal(number, (int32_t)e->info.method);
        TextAppend(out, number, kStatusSize);
        const char* name = CompressionMethodName(e->info.method);
        if (name) {
            TextAppend(out, " (", kStatusSize);
            TextAppend(out, name, kStatusSize);
            TextAppend(out, ")", kStatusSize);
        }
    }
}

// The one place where the two modes part: reads the headers of the next entry
// into e, up to its name; 0 when there is none. In streaming mode the next
// local header found by the scan describes the entry by itself; the high
// byte of its flags carries the attribute byte, so bit 11 does not mark its
// name as UTF-8 there (DecodeEntryName).
static int32_t ReadHeaders(Entry* e, OsPos cdPos, int32_t baseLen, int32_t streaming, int32_t* isFolderName,
                           int32_t* hasName) {
    if (streaming) {
        int32_t found = ReadNextLocalHeader(&e->local);
        e->headerPos = ctx.archivePos;
        e->headerVolume = ctx.volNumber;
        if (!found) return 0;
        e->info = e->local;
        e->info.attributes = e->local.flags >> kStreamAttributeShift;
    } else {
        if (ReadCentralEntry(cdPos, &e->info) <= 0) return 0;
    }
    *hasName = TakeEntryName(e, streaming, baseLen, isFolderName);
    return 1;
}

// Completes the headers once the path is reported: the local header of a
// central entry, or the step over the local header in streaming mode.
// 0 when the local header could not be read (or what was read is none).
static int32_t CompleteHeaders(Entry* e, int32_t streaming) {
    if (streaming) {
        ctx.archivePos += e->local.recordSize;
        e->dataPos = ctx.archivePos;
        return 1;
    }
    OsPos local = (OsPos)e->info.localOffset;
    if (ctx.cfgEncrypted) local -= ctx.bodyBase;
    uint8_t raw[kLocalHeaderSize];
    if (local < 0 || OsSeek(ctx.volHandle, local, kOsSeekSet) < 0 ||
        !ReadLocalHeader(raw, OsRead(ctx.volHandle, raw, kLocalHeaderSize), &e->local))
        return 0;
    e->dataPos = local + (OsPos)e->local.recordSize;
    return 1;
}

// An entry for the decoding workers (extract.h): made here without a word
// to the user, and handed over. Anything else first takes every entry out
// back, so that it is reported and asked about in its turn; kTurnedBack
// when that went back to an earlier entry or stopped the run.
static int32_t HandOverEntry(Entry* e, char* fsPath, int32_t baseLen, int32_t hasName, int32_t isFolderName,
                             OsPos* cdPos, int32_t* index) {
    // Taking entries back reports them under their own paths.
    char path[kPathSize];
    TextCopy(path, ctx.entryPath, kPathSize);
    if (DecodersFull() && (TakeDecodedBack(kTakeOldest, cdPos, index) || ctx.cancelFlag)) return kTurnedBack;
    TextCopy(ctx.entryPath, path, kPathSize);
    uint32_t m = e->info.method;
    int32_t folder = (e->info.attributes & kEntryAttrDirectory) || isFolderName;
    int32_t made = hasName && e->nameFits && *index > DecodeInLineUpTo() &&
                   !(e->info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem));
    if (made && folder) {
        made = MakeFolderEntry(fsPath, baseLen);
    } else if (made) {
        made = (m == kMethodStored || m == kMethodDeflate || m == kMethodDeflate64 || m == kMethodLzma) &&
               e->info.size <= kDecodeSizeBound && DecodersReady() && CompleteHeaders(e, 0) &&
               !((e->info.flags | e->local.flags) & (kFlagEncrypted | kFlagStrongEncryption)) &&
               CreateParentFolders(fsPath, baseLen) && (ctx.outHandle = OsCreateNew(fsPath)) >= 0;
    }
    if (made) {
        HandOverDecode(fsPath, folder ? -1 : ctx.outHandle, &e->info, e->utcTime, e->dataPos, *cdPos, *index);
        ctx.outHandle = -1;
        return kHandedOver;
    }
    if (TakeDecodedBack(kTakeAll, cdPos, index) || ctx.cancelFlag) return kTurnedBack;
    TextCopy(ctx.entryPath, path, kPathSize);
    return kDoInLine;
}

// The loop over the entries; ExtractAll releases the folders it held.
static void ExtractEntries() {
    const int32_t streaming = ctx.cfgMultiVolume != 0;
    TextCopy(ctx.entryPath, ctx.destDir, kPathSize);
    int32_t baseLen = TextLength(ctx.entryPath);
    if (baseLen == 0 || ctx.entryPath[baseLen - 1] != '\\') TextAppend(ctx.entryPath, "\\", kPathSize);
    baseLen = TextLength(ctx.entryPath);
    OsPos cdPos = ctx.cdOffset;
    ctx.bytesWritten = 0;
    ctx.failedEntries = 0;
    ctx.filesExtracted = 0;
    if (streaming) {
        ctx.entryCount = kStreamingEntryBound;
        BeginSetCheck();
    }
    const int32_t closers = kClosersBuilt && ctx.closeThreads && OsStartClosers(ctx.closeThreads);
    const int32_t parallel =
        kParallelBuilt && !streaming && !ctx.cfgEncrypted && DecodeThreads() > 1 && StartDecoders(baseLen, closers);
    char statusText[kStatusSize];
    char* fsPath = ctx.entryPath;  // names are UTF-8 already, as the OS layer takes them

    // Past the last entry the workers' entries come in; one that failed
    // there sends the loop back to it.
    for (int32_t entryIndex = 0;
         entryIndex < ctx.entryCount || (parallel && TakeDecodedBack(kTakeAll, &cdPos, &entryIndex));) {
        PumpMessages();
        TakeClosedFiles(kTakeDone);
        if (parallel && TakeDecodedBack(kTakeDone, &cdPos, &entryIndex)) continue;
        if (ctx.cancelFlag) {
            SendCancelTexts();
            return;
        }
        Entry e = {};
        int32_t isFolderName = 0, hasName = 1;
        if (!ReadHeaders(&e, cdPos, baseLen, streaming, &isFolderName, &hasName)) {
            if (parallel && TakeDecodedBack(kTakeAll, &cdPos, &entryIndex)) continue;
            // No further local header ends a set normally; a header that
            // cannot be read does not.
            if (!streaming || !ctx.walkEnded) ctx.archiveDamaged = 1;
            break;
        }
        for (char* p = ctx.entryPath; *p; p++)
            if (*p == '/') *p = '\\';
        if (parallel) {
            int32_t turn = HandOverEntry(&e, fsPath, baseLen, hasName, isFolderName, &cdPos, &entryIndex);
            if (turn == kHandedOver) {
                cdPos += (OsPos)e.info.recordSize;
                entryIndex++;
            }
            if (turn != kDoInLine) {
                ctx.entryPath[baseLen] = 0;
                continue;
            }
        }
        ReportEntryStarted(ctx.entryPath);
        TextFormat(statusText, kStatusSize, WizardTexts[kTextExtracting], ctx.entryPath);
        if (!streaming) {
            SendProgress(Permille(ctx.bytesWritten, ctx.totalSize), statusText);
        } else if (ctx.volEnd != 0) {
            SendProgress(Permille(ctx.archivePos + ctx.volBytesRead, ctx.volEnd), statusText);
        }
        int32_t headersOk = CompleteHeaders(&e, streaming);
        ctx.splitEntrySize = ctx.splitRemainder = 0;
        e.result = 0;
        e.attempted = 1;
        e.encrypted = 0;
        ctx.entryFailure = kFailNone;
        ctx.entryOsError = kOsErrorOther;
        int32_t isFolder = (e.info.attributes & kEntryAttrDirectory) != 0;
        if (!hasName) {
            e.attempted = 0;     // nothing of the name is left to make: skip it
        } else if (!e.nameFits || !headersOk) {
            // refused: a failed entry, shown in the error box
            ctx.entryFailure = !e.nameRead || e.nameFits ? kFailRead : kFailName;
        } else if (isFolder || isFolderName) {
            e.result = MakeFolderEntry(fsPath, baseLen);
        } else {
            if (!WriteFileEntry(&e, fsPath, baseLen, streaming, closers)) {
                StopExtraction(kStopPasswordCancelled);  // the prompt has set cancelFlag
                    return;           // password prompt cancelled: nothing more is sent
            }
            if (ctx.cancelFlag) break;
        }

        int32_t retry = 0;
        if (streaming && !ctx.walkEnded) StepOverEntryData(e.local.compSize, e.encrypted == kEncryptionTraditional);
        OsPos nextCd = cdPos + (OsPos)e.info.recordSize;
        if (e.result) {
            // Only read-only, hidden and system need a call: the archive bit
            // is the file system's own (Windows sets it on every file written,
            // Wine reports it on every file), and a new file or folder has
            // none of the three. By name after the check, as a read-only
            // file could not be deleted when its check fails.
            if (e.info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem))
                OsSetAttributes(fsPath, e.info.attributes & ~(uint32_t)kEntryAttrDirectory);
            if (!isFolder && !isFolderName) ctx.filesExtracted++;
            cdPos = nextCd;
        } else if (e.attempted) {
            // The boxes come in archive order: the failures of earlier
            // entries' closes first.
            TakeClosedFiles(kTakeAll);
            if (ctx.cancelFlag) {
                SendCancelTexts();
                return;
            }
            FailureText(statusText, &e);
            int32_t answer = ShowExtractionError(statusText);
            if (answer == kAnswerCancel) {
                StopExtraction(kStopUserCancel);
                SendCancelTexts();
                    return;
            }
            // An entry whose header lies on a volume closed by now is read
            // again from that volume, found again without a question; when
            // it is not, Yes goes on like No. An entry of a method the
            // program lacks, or whose name does not fit, fails the same way
            // again.
            if (answer == kAnswerYes && ctx.entryFailure != kFailMethod && ctx.entryFailure != kFailName &&
                (!streaming || e.headerVolume == ctx.volNumber || ReopenVolume(e.headerVolume))) {
                retry = 1;
                if (streaming) {
                    ctx.archivePos = e.headerPos;
                    ctx.walkEnded = 0;  // the data may have reached the end of the set
                }
            } else {
                ctx.failedEntries++;
                cdPos = nextCd;
            }
        } else {
            cdPos = nextCd;
        }
        ctx.entryPath[baseLen] = 0;
        if (!retry) {
            if (streaming) NoteSetEntry(&e.local, e.nameCrc);
            entryIndex++;
        }
    }

    // Every close is in before the end is told.
    int32_t stopped = ctx.cancelFlag;
    TakeClosedFiles(kTakeAll);
    if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    // The end of a set: are the entries handled those it holds?
    if (streaming && !ctx.cancelFlag && !ctx.archiveDamaged) EndSetCheck();
    RemoveTempFolder();
    if (ctx.cancelFlag) {
        if (!stopped) SendCancelTexts();
        return;
    }
    if (ctx.archiveDamaged) {
        // A broken or missing directory is not a finished extraction.
        StopExtraction(kStopDamagedArchive);
        SendCancelTexts();
        return;
    }
    SendDone(1);
    return;
}

void ExtractAll() {
    ExtractEntries();
    // A stop returns with workers' entries out: undone while the folders are held.
    if (kParallelBuilt) EndDecoders();
    // A stop returns with the volume still open.
    OsClose(ctx.volHandle);
    ctx.volHandle = -1;
    // A stop returns with closes still out; they are taken back (not
    // reported) while the folders are still held.
    TakeClosedFiles(kTakeAll);
    ReleaseFolders();
    OsFree(ctx.setEntries);
    ctx.setEntries = 0;
}
