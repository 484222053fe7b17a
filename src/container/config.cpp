// Finding the marker and reading the configuration block of the first volume.
#include "base/text.h"
#include "container/container.h"
#include "os/os.h"

// The marker is kept masked and unmasked byte by byte at run time, so that the
// 8 bytes never stand in a row in the stub's image: FindMarker would otherwise
// stop inside the stub itself.
#define SFX_MASKED(i) (uint8_t)(kSfxMarkerBytes[i] ^ 0x5A)
static const uint8_t kMaskedMarker[kMarkerSize] = {SFX_MASKED(0), SFX_MASKED(1), SFX_MASKED(2), SFX_MASKED(3),
                                                   SFX_MASKED(4), SFX_MASKED(5), SFX_MASKED(6), SFX_MASKED(7)};
#undef SFX_MASKED

void GetSfxMarker(uint8_t out[kMarkerSize]) {
    volatile uint8_t mask = 0x5A;
    for (int i = 0; i < kMarkerSize; i++) out[i] = (uint8_t)(kMaskedMarker[i] ^ mask);
}

OsPos FindMarker(OsFile volume) {
    uint8_t marker[kMarkerSize];
    GetSfxMarker(marker);
    OsPos offset = 0;
    for (;;) {
        // The chunk reuses the shared input buffer: nothing else reads the
        // archive while the marker is searched for.
        uint8_t* chunk = ctx.inBuffer;
        if (OsSeek(volume, offset, kOsSeekSet) < 0) return 0;
        int32_t n = OsRead(volume, chunk, kInBufferSize);
        if (n <= 0) return 0;
        int32_t i = 0;
        while (i < n && chunk[i] != marker[0]) i++;
        if (i == n) {
            if (n < kInBufferSize) return 0;
            offset += kInBufferSize;
            continue;
        }
        OsPos candidate = offset + i;
        uint8_t probe[kMarkerSize];
        if (OsSeek(volume, candidate, kOsSeekSet) >= 0 && OsRead(volume, probe, kMarkerSize) == kMarkerSize) {
            int32_t same = 1;
            for (int k = 0; k < kMarkerSize; k++) same &= (probe[k] == marker[k]);
            if (same) return candidate;
        }
        offset = candidate + 1;
    }
}

// A configuration string is UTF-8 when it is valid UTF-8 with bytes beyond
// ASCII (what this program's builder writes); anything else is text in the
// ANSI code page, as older builders wrote it, and is converted. Text that the
// code page does not define is not taken at all (0): a folder or program name
// so refuses the block, a title or text stays empty. A text cut inside a
// character (cut here at its field or the window's end, or by a builder at
// the last bytes of its field: filled) keeps its whole characters: an
// incomplete UTF-8 sequence at its very end goes when the rest is UTF-8
// beyond ASCII (else it is ANSI text that ends in a letter such as é).
static int32_t ConfigText(char* raw, char* field, int32_t cap, int32_t filled) {
    int32_t beyond = 0;
    if (TextUtf8Valid(raw, &beyond) || !beyond) return TextCopy(field, raw, cap);
    int32_t len = TextLength(raw), lead = len;
    while (lead > 0 && len - lead < 3 && ((uint8_t)raw[lead - 1] & 0xC0) == 0x80) lead--;
    uint8_t c = lead > 0 ? (uint8_t)raw[lead - 1] : 0;
    int32_t needs = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
    if (filled && needs > len - lead) {
        raw[lead - 1] = 0;
        if (TextUtf8Valid(raw, &beyond) && beyond) return TextCopy(field, raw, cap);
        raw[lead - 1] = (char)c;
    }
    return OsAnsiToUtf8(raw, field, cap);
}

// Copies one string of the configuration window into its field. Returns the
// bytes the string occupies in the window (with its NUL), or -1 when the text
// does not fit the field.
static int32_t TakeString(const uint8_t* window, int32_t n, int32_t* pos, char* field, int32_t cap) {
    char raw[kWelcomeTextSize];
    int32_t start = *pos, len = 0;
    while (*pos < n && window[*pos] != 0) {
        if (len < cap - 1) raw[len++] = (char)window[*pos];
        (*pos)++;
    }
    raw[len] = 0;
    int32_t stored = *pos - start;
    // Cut at the field or the window, or up to the last character's bytes of the field.
    int32_t filled = *pos == n || stored > cap - 1 - 3;
    if (*pos < n) (*pos)++;      // the terminating NUL
    return ConfigText(raw, field, cap, filled) && stored <= cap - 1 ? stored + 1 : -1;
}

ConfigResult LoadConfiguration() {
    ctx.cfgRunAfter[0] = ctx.cfgTitle[0] = ctx.cfgWelcomeText[0] = 0;
    ctx.volHandle = OsOpenRead(ctx.selfPath);
    if (ctx.volHandle < 0) return kConfigUnreadable;
    ctx.archivePos = FindMarker(ctx.volHandle);
    if (ctx.archivePos == 0) {
        // No marker: the stub was run on its own. The flags would otherwise be
        // taken from the executable header.
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        return kConfigNoArchive;
    }
    // A file that reads as far as its marker but not its stamp or flags has an
    // I/O fault; taking zeros instead would shorten a set or drop its flags.
    uint8_t stamp[kStampSize], options = 0, flags[kConfigFlagsSize] = {0, 0, 0, 0};
    if (OsSeek(ctx.volHandle, kStampNumberOffset, kOsSeekSet) < 0 || OsRead(ctx.volHandle, stamp, kStampSize) != kStampSize ||
        // A stub image too short to hold the byte has no options.
        (ctx.archivePos > kOptionsOffset &&
         (OsSeek(ctx.volHandle, kOptionsOffset, kOsSeekSet) < 0 || OsRead(ctx.volHandle, &options, 1) != 1)) ||
        OsSeek(ctx.volHandle, ctx.archivePos + kMarkerSize, kOsSeekSet) < 0 || OsRead(ctx.volHandle, flags, kConfigFlagsSize) != kConfigFlagsSize) {
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        return kConfigUnreadable;
    }
    ctx.moreVolumes = stamp[kStampMoreOffset - kStampNumberOffset];
    ctx.setIdentity = Get32(stamp + (kStampIdentityOffset - kStampNumberOffset));
    ctx.cfgRunAndWait = (options & kOptionRunAndWait) != 0;
    ctx.cfgConfirmOverwrite = flags[kConfigConfirmOverwrite];
    ctx.cfgUnattended = flags[kConfigUnattended];
    ctx.cfgMultiVolume = flags[kConfigMultiVolume];
    ctx.cfgEncrypted = flags[kConfigEncrypted];
    ctx.archivePos += kMarkerSize + kConfigFlagsSize;

    uint8_t* window = ctx.inBuffer;
    int32_t n = OsRead(ctx.volHandle, window, kConfigWindow);
    if (n < 0) n = 0;
    int32_t pos = 0;
    int32_t dir = TakeString(window, n, &pos, ctx.cfgDefaultDir, kPathSize);
    int32_t run = TakeString(window, n, &pos, ctx.cfgRunAfter, kRunAfterSize);
    TakeString(window, n, &pos, ctx.cfgTitle, kTitleSize);
    TakeString(window, n, &pos, ctx.cfgWelcomeText, kWelcomeTextSize);
    // A folder or program name cut to its buffer would name another file:
    // such a block is refused. A long title or text is only shown cut.
    if (dir < 0 || run < 0 || TextUtf16Length(ctx.cfgDefaultDir) > kPathChars) {
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        return kConfigUnreadable;
    }
    ctx.archivePos += pos;       // the archive start A

    // The encrypted body ends where the archive bytes do.
    ctx.volEnd = VolumeDataEnd(ctx.volHandle);
    if (ctx.cfgEncrypted && !UnwrapEncryptedBody()) return kConfigStopped;
    ctx.entryCount = 0;
    ctx.totalSize = 0;
    if (ctx.cfgMultiVolume) {
        ctx.volEnd = VolumeDataEnd(ctx.volHandle);
        return ctx.volEnd >= 0 ? kConfigReady : kConfigUnreadable;
    }
    ScanCentralDirectory();
    return kConfigReady;
}
