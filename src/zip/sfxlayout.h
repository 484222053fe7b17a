// The self-extractor's own layout around the ZIP archive: what the stub
// reads, the builder writes and the tools and tests look at.
//
// A first volume:
//   0      M      the stub's image; the volume stamp at 992..999 of its
//                 header area: volume number (unsigned 16-bit), then one
//                 byte, non-zero when another volume follows, then at 996
//                 the set's identity (4 bytes); the options byte at 1008
//   M      8      marker 99 1A B2 7C EE F6 D9 42 (M: its first place)
//   M+8    4      flags: confirm overwrite, unattended, multi-volume,
//                 encrypted body (one byte each, non-zero = set)
//   M+12   ...    four NUL-terminated strings: folder, run-after, title,
//                 text; all four lie within the configuration window
//   A      ...    the ZIP archive (offsets absolute in this file), or an
//                 encrypted body whose plaintext is that archive
// A continuation volume: the stub's image with its stamp, the marker, the
// 4-byte split entry size (the data length of the entry that runs into this
// volume, 0 when none does), then the next stretch of archive bytes.
//
// An encrypted body: a 50-byte header, then 8-byte DES blocks, each
// decrypted alone; the last byte of the last block counts the plaintext
// bytes of that block (0..7).
//
// Plain C++ over stdint.h, as zip/records.h, so that the builder and the
// tools take the same facts from here.
#ifndef SFX_ZIP_SFXLAYOUT_H
#define SFX_ZIP_SFXLAYOUT_H

#include <stdint.h>

enum {
    kMarkerSize = 8,
    kStampNumberOffset = 992,    // volume number, unsigned 16-bit
    kStampMoreOffset = 994,      // non-zero: another volume follows
    // The set's identity, the same 4 bytes in every volume of a split set
    // (the builder's CRC-32 of the set's archive bytes); 0 in a set without
    // one, which older builders wrote.
    kStampIdentityOffset = 996,
    kStampEnd = kStampIdentityOffset + 4,
    kStampSize = kStampEnd - kStampNumberOffset,
    // The first volume's options, in the header area that the stub leaves
    // zero, so that a file without them reads as none: bit 0 installer mode
    // (the run-after text is a program and its arguments, run in a private
    // folder and waited for, its exit code passed on).
    kOptionsOffset = 1008,
    kOptionRunAndWait = 0x01,

    // Behind the marker of a first volume: the flags, one byte each.
    kConfigFlagsSize = 4,
    kConfigConfirmOverwrite = 0, kConfigUnattended = 1, kConfigMultiVolume = 2, kConfigEncrypted = 3,
    // Behind the marker of a continuation volume: the split entry size.
    kSplitSizeField = 4,

    // The configuration strings' limits, in characters as Windows counts
    // them (UTF-16 units), and the bytes each takes at most in UTF-8 with
    // its NUL (three bytes a unit).
    kConfigFolderChars = 259,
    kConfigRunChars = 299,
    kConfigTitleChars = 79,
    kConfigTextChars = 999,
    kConfigFolderSize = 3 * kConfigFolderChars + 1,
    kConfigRunSize = 3 * kConfigRunChars + 1,
    kConfigTitleSize = 3 * kConfigTitleChars + 1,
    kConfigTextSize = 3 * kConfigTextChars + 1,
    // The stub reads this many bytes behind the flags for the four strings.
    kConfigWindow = kConfigFolderSize + kConfigRunSize + kConfigTitleSize + kConfigTextSize,

    // The stub tries this many bytes of each form of a typed password: an
    // entry password's, and a body password's.
    kEntryPasswordChars = 40,
    kArchivePasswordChars = 39,

    kDesFileHeaderSize = 50,
    kDesBlockSize = 8
};

static_assert(kConfigWindow == 4912, "the window every builder of the format fills");
static_assert(kSplitSizeField == kConfigFlagsSize, "both volume kinds have 4 bytes behind the marker");

// The marker's bytes. The stub never keeps them in a row in its image (the
// search would find the stub itself): it holds them masked (container/config.cpp).
static constexpr uint8_t kSfxMarkerBytes[kMarkerSize] = {0x99, 0x1A, 0xB2, 0x7C, 0xEE, 0xF6, 0xD9, 0x42};

#endif
