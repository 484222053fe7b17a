// The one global record of the self-extractor.
//
// Every subsystem shares its state through `ctx`, a single static instance of
// SfxContext that lives for the whole process (natively one per thread: a
// decoding worker of sfx-extract runs the entry writer on a record of its
// own, extract/parallel.cpp). Nothing in it is allocated:
// texts are fixed arrays of UTF-8 text, NUL-terminated, sized with three bytes
// for each character a text may hold (a UTF-16 unit takes at most three UTF-8
// bytes), so a field of N bytes holds at most N-1 bytes. Only one thread ever
// touches it; nested window-procedure calls (while the extraction drains the
// message queue) may change cancelFlag, progressPermille and wizardState, and
// the interrupted code reads them again after each drain.
//
// This header is portable: handles of the window system are opaque pointers and
// file handles are the OS layer's OsFile, so the core builds natively as well.
#ifndef SFX_BASE_CONTEXT_H
#define SFX_BASE_CONTEXT_H

#include <stdint.h>
#include "base/aes.h"
#include "base/cipher.h"
#include "os/os.h"
#include "zip/sfxlayout.h"

typedef void* UiHandle;          // HWND, HFONT, HBRUSH, HINSTANCE in the Win32 build

enum {
    kRunAfterSize = kConfigRunSize,
    kTitleSize = kConfigTitleSize,
    kWelcomeTextSize = kConfigTextSize,
    kArchivePasswordSize = kArchivePasswordChars + 1, // the bytes of the form tried and the NUL
    kInBufferSize = 5000,        // chunk size of every archive read
    kDialogTextSize = 3 * 299 + 1,
    kStreamingEntryBound = 1000000,
    kUnknownEntryLength = 1000000000,
    kSetEntriesKept = 65536,     // an end record lists at most 65535 entries: one more settles it
    kHeldFolders = kPathChars / 2 + 1  // the folders of a path: one character and a separator each at least
};
// The output size of an entry whose headers record none (ctx.outRoom): more
// than a file offset of the OS layer can reach.
static const OsSize kUnknownOutputSize = (OsSize)-1;

static_assert((int32_t)kWelcomeTextSize <= (int32_t)kOsTextSize && (int32_t)kDialogTextSize <= (int32_t)kOsTextSize,
              "the OS layer converts every configuration text and typed text whole");

// Why the extraction stopped: the first reason given beside cancelFlag.
enum StopReason {
    kStopNone = 0,               // not stopped, or stopped by the user interface alone (the wizard's Cancel)
    kStopUserCancel,             // Cancel in the error box, or a front end's own cancel
    kStopPasswordCancelled,      // the entry or body password prompt was cancelled
    kStopDamagedArchive,         // no end record, or a broken central directory
    kStopMissingVolume,          // the next volume was not given, or is no volume of the set
    kStopReadFailed,             // the archive cannot be read on: a read error, data cut short,
                                 // or the temporary body file could not be made
    kStopZip64                   // a ZIP64 value the program cannot take: an entry of kZip64Beyond
                                 // or more (2^62; in the stub 2 GiB), and in the stub any
                                 // (kReadsZip64, zip/records.h); in the stub a file of 4 GiB or
                                 // more, which its 32-bit positions cannot reach (too large)
};

// The end-of-set check of streaming mode (container/setcheck.cpp): the
// entries the walk handled compared with the set's central directory.
enum SetCheck {
    kSetWhole = 0,               // they are the entries it lists, in its order (or no set was walked)
    kSetUnchecked,               // the last volume holds no end record: nothing to compare with
    kSetUnreadable,              // volume setCheckAt could not be found or read for the directory
    kSetDirectoryDamaged,        // the directory does not read as its end record describes it
    kSetEntryDiffers,            // entry setCheckAt of the directory is not the one handled there
    kSetEntryMissing,            // entry setCheckAt of the directory was not found in the volumes
    kSetMoreEntries              // the volumes hold entries behind those it lists
};

// What the end-of-set check keeps of an entry handled in streaming mode.
struct SetEntry {
    uint32_t nameCrc, crc, size; // the name's CRC-32 (not inverted) and the local header's values
    uint32_t nameLen;            // with kSetEntryDescribed: its CRC-32 and sizes stand in a data descriptor
};
enum : uint32_t { kSetEntryDescribed = 0x80000000u };

// The exit code of the stub and of sfx-extract.
enum ExitCode {
    kExitOk = 0,                 // every entry extracted
    kExitEntriesFailed = 1,      // some entries failed; the others were extracted
    kExitUsage = 2,              // an unknown switch or word on the command line
    kExitNoArchive = 3,          // no archive, or one that cannot be read at start
    kExitStopped = 4             // stopped: cancelled, password, missing volume, damaged archive
};

// Why the last entry failed (ctx.entryFailure), for the error box and the
// front ends' own reports.
// From kFailDamaged on the data is at fault: the error box says it is damaged.
enum EntryFailure {
    kFailNone = 0,
    kFailWrite,                  // the file could not be made or written
    kFailName,                   // its name does not fit the destination
    kFailRead,                   // its headers could not be read from the archive
    kFailMethod,                 // a compression method the program does not decode
    kFailDamaged,                // its data does not decode or is cut short
    kFailCrc,                    // its data decodes but does not match its CRC-32 (or size)
    kFailMemory                  // its stream asks for more memory than allowed (an LZMA dictionary, sfx-extract's libraries)
};

// How the current entry's data is encrypted (ctx.entryEncrypted).
enum EntryEncryption {
    kEncryptionNone = 0,
    kEncryptionTraditional,      // the traditional PKWARE cipher, keys in ctx.keys
    kEncryptionAes               // AES in counter mode with its authentication code, in ctx.aes
};

// The answer to the overwrite question given on the command line (the
// stub's /O=, sfx-extract's options).
enum OverwriteRule {
    kOverwriteAsk = 0,           // as configured; a silent run keeps the file
    kOverwriteAll,               // /O=overwrite, --overwrite
    kOverwriteNone               // /O=skip, --skip-existing
};

struct SfxContext {
    // Program and window resources (start-up; the wizard reads them)
    UiHandle hInstance;          // the program's module
    UiHandle hwndMain;           // wizard window; null while none exists
    UiHandle titleFont;          // bold 16-point Arial of the page titles
    UiHandle bodyFont;           // 8-point font of the texts and every control
    int32_t titleTextHeight;     // height of "Xj" in titleFont, pixels
    int32_t uiDpi;               // pixels per inch of the screen the layout is scaled to (0: 96)
    int32_t titleExtra;          // pixels the page title takes below its first line
    int32_t rightToLeft;         // the configured texts are written right to left
    int32_t bodyTextHeight;      // height of "Xj" in bodyFont, pixels

    // Paths
    char selfPath[kPathSize];    // full path of the program's own file (first volume)
    char destDir[kPathSize];     // destination folder
    char entryPath[kPathSize];   // "folder\entry" of the entry being extracted: destDir, '\', its cleaned name

    // Configuration block (read once at start-up; read-only afterwards except
    // cfgConfirmOverwrite, which Yes to All clears)
    uint8_t cfgConfirmOverwrite; // ask before replacing an existing file
    uint8_t cfgUnattended;       // extract without the wizard
    uint8_t cfgMultiVolume;      // archive spans volumes: streaming mode
    uint8_t cfgEncrypted;        // archive body is a DES-encrypted file
    char cfgDefaultDir[kPathSize];      // default destination; empty: start-up chooses
    char cfgRunAfter[kRunAfterSize];    // opened with "open" after extraction; empty: none
    char cfgTitle[kTitleSize];          // title of the welcome page
    char cfgWelcomeText[kWelcomeTextSize]; // text of the welcome page's box
    uint8_t cfgRunAndWait;       // installer mode: cfgRunAfter is a program and its arguments, run
                                 // in a private folder and waited for (header byte kOptionsOffset)

    // Command line of the stub (start-up; the prompts and the run record read them)
    uint8_t silent;              // /S: no window at all; every question is answered by its rule
    uint8_t overwriteRule;       // /O=: OverwriteRule

    // Archive and volumes
    OsFile volHandle;            // open volume or decrypted temporary file; -1 = none
    int32_t volNumber;           // number of the open volume (1 = first); also N of the temporary body file
    uint8_t moreVolumes;         // the open volume's stamp (kStampMoreOffset): another follows
    OsPos archivePos;            // position in the open volume (meaning by mode)
    uint8_t walkEnded;           // streaming: the walk of the set has no further position (its end
                                 // reached, or a volume not taken); archivePos then means nothing
    OsPos volEnd;                // end of the open volume's archive bytes: its size, or where a signature begins
    OsPos cdOffset;              // offset of the first central file header in the scanned file
    OsPos bodyBase;              // archive start A of an unwrapped body; subtracted from ZIP offsets
    int32_t bodyVerified;        // a decrypted body began with a local header
    char archivePassword[3 * kArchivePasswordSize]; // password of an encrypted body, as typed
    int32_t archivePasswordForm; // its form (PasswordForm) that opened the first volume's body
    char tempParent[kPathSize];  // the user's temporary folder, set by the front end ("": the current folder)
    char tempFolder[kPathSize];  // this run's own folder in it, holding the decrypted bodies ("" until made)
    int32_t volBytesRead;        // bytes ReadArchiveBytes delivered since the last header scan
    int32_t splitEntrySize;      // 4-byte value after the marker of the continuation volume just opened
    int32_t entryCount;          // entries (central-directory mode); 1,000,000 in streaming mode
    OsPos totalSize;             // sum of uncompressed sizes (at most kOsPosMax); 0 in streaming mode
    int32_t fileCount;           // entries that are files, not folders (central-directory mode)
    int32_t archiveDamaged;      // the scan found no end record or a broken central directory,
                                 // or the end-of-set check found the set incomplete or mixed
    SetEntry* setEntries;        // streaming mode: the entries handled, in order (null without memory)
    int32_t setHandled;          // how many were handled (past kSetEntriesKept only counted)
    OsPos setDataStart;          // the archive start A of the first volume (in the file, not its body)
    SetCheck setCheck;           // the end-of-set check's result
    int32_t setCheckAt;          // the entry or volume it names (1 = the first)
    int32_t setListed;           // the entries the set's end record lists

    // Extraction
    int32_t cancelFlag;          // non-zero: stop; every loop and read checks it
    StopReason stopReason;       // set with cancelFlag by StopExtraction
    OsPos bytesWritten;          // output bytes reported since the extraction began (stored and decoded)
    int32_t bytesSincePump;      // bytes reported since the queue was last drained
    int32_t entryEncrypted;      // EntryEncryption of the current entry
    char entryPassword[3 * (kEntryPasswordChars + 1)]; // last password typed for an entry
    int32_t entryPasswordForm;   // the form (PasswordForm) whose data last came out right, tried first
    CipherKeys keys;             // traditional ZIP encryption state of the current entry
    ZipAesState aes;             // AES state of the current entry: keys, counter, running code
    OsPos aesTaken;              // archive bytes of an AES entry read so far (at most inLimit + the code)
    uint8_t aesCode[kZipAesMacSize]; // the authentication code stored behind its data
    uint8_t inBuffer[kInBufferSize]; // compressed-input chunk; also the stored-copy buffer
    int32_t inFill;              // valid bytes in inBuffer
    int32_t inPos;               // index of the next byte in inBuffer
    OsPos inDelivered;           // bytes delivered for the current entry, trailing zeros included
    OsPos inLimit;               // archive bytes of the current entry before zero fill
    OsPos splitRemainder;        // splitEntrySize - inDelivered when the source took the size over
    OsFile outHandle;            // output file of the entry being written
    char knownParent[kPathSize]; // folder whose parents CreateParentFolders made last; "" = none
    // The destination and knownParent's folders below it, held (OsHoldFolder),
    // from [1] on: [0] stays 0, the parent of the first.
    OsFolder heldFolders[kHeldFolders + 1];
    int32_t heldFolderCount;
    uint32_t entryCrc;           // running CRC-32 of the entry's output, before the final inversion
    OsSize outRoom;              // output bytes the entry may still write: its declared size less those written
    OsSize entryOutput;          // output bytes of the entry written so far
    EntryFailure entryFailure;   // why the entry just handled failed
    uint32_t lzmaDictionary;     // the dictionary of an LZMA entry failed as kFailMemory
    OsError entryOsError;        // why its file or folder could not be made or written, as the OS layer told it
                                 // (or kReasonFolderInPlace, kReasonLinkInPlace: base/ui.h)
    int32_t failedEntries;       // entries that failed and were not written afresh
    int32_t filesExtracted;      // file entries written whole (folders and kept files not counted)
    int32_t closeThreads;        // workers that close the written files (0: the loop closes them itself)

    // Wizard
    int32_t wizardState;         // 0 welcome, 1 destination, 2 progress, 3 completion
    UiHandle hwndBack, hwndNext, hwndCancel; // page buttons (hwndCancel is also Finish)
    UiHandle hwndText;           // welcome text box; status line on the progress page
    UiHandle hwndDestEdit, hwndBrowse;
    UiHandle hwndProgressBar;    // framed control in which the bar is drawn
    int32_t progressPermille;    // last progress value received, 0..1000

    // Prompts
    char dialogText[kDialogTextSize]; // text into and out of the part-location and password prompts
    int32_t promptCancelled;     // Cancel chosen in one of those two prompts
    int32_t promptPart;          // part number shown by the part-location prompt
    int32_t overwriteAnswer;     // 0 Yes, 1 No, 2 Yes to All
    uint32_t setIdentity;        // the first volume's set identity (kStampIdentityOffset); 0: none
    char foreignVolume[kPathSize]; // a volume with the wanted number of another set, found by the last search
    char volumePath[kPathSize];  // where the last volume switched to was found ("" for none)

#if !defined(_WIN32)
    // Decoding workers (native build, extract/parallel.cpp)
    int32_t decodeThreads;       // entries decoded and written on this many threads (0, 1: by the loop)
    int32_t onWorker;            // this record is a worker's: the entry writer reports to no user interface
#endif
};

// Natively each thread has its own record (a plain TLS block: no constructor
// to run, no wrapper call at each use); the program's thread uses only its own.
#if defined(_WIN32)
#define SFX_PER_THREAD
#else
#define SFX_PER_THREAD __thread
#endif
extern SFX_PER_THREAD SfxContext ctx;

// Puts every field at its initial value: zero, except volHandle = -1 and
// outHandle = -1 (no file open) and volNumber = 1. The process does this
// once; native tests call it per case.
void ResetContext();

// Sets cancelFlag and, unless a reason was given before, the reason.
void StopExtraction(StopReason reason);

#endif
