// The extraction engine: the per-entry loop, the entry writer, folder creation
// and the password check of the traditional encryption.
#ifndef SFX_EXTRACT_EXTRACT_H
#define SFX_EXTRACT_EXTRACT_H

#include <stdint.h>
#include "base/context.h"

struct EntryHeader;

// While an entry's data is to replace an existing file it is written to a
// new file of the same folder, named like the file with this suffix, and
// moved over the file once it is complete and checked. A file of such a name
// is what a run left that was killed meanwhile (the file beside it is the
// untouched original); the next run that replaces that file deletes it.
static const char kPartSuffix[] = ".~sfx";
enum { kPartSuffixChars = 5 };

// Room for the status line and the error box's text of an entry.
enum { kStatusSize = 3 * 420 };

// Extracts every entry into ctx.destDir; cancelFlag and stopReason tell a stop.
void ExtractAll();

// Writes one entry's data into the file open at ctx.outHandle, made by the
// caller, who closes it (CloseEntryFile, CloseLater). The data are length archive
// bytes at dataOffset of volume (kUnknownEntryLength when no header records
// them: the source runs on until the decoder ends or a continuation volume
// gives the size), decrypted as encrypted (an EntryEncryption) says, an AES
// entry's authentication code checked behind them; declaredSize is
// the uncompressed size, or kUnknownOutputSize. Output that passes
// declaredSize, or ends short of it, fails the entry as damaged; none beyond
// it is ever written. Returns kFailNone when the data was written whole,
// else why not (kFailWrite, kFailDamaged; also in ctx.entryFailure); after a
// stop (cancelFlag) nothing counts as written. ctx.entryOutput tells the
// bytes written.
EntryFailure WriteEntry(OsFile volume, OsPos dataOffset, uint16_t method, OsPos length, int32_t encrypted,
                        OsSize declaredSize);
// Closes the entry's file (ctx.outHandle), giving it its time first when
// timed (OsSetHandleDosTime: the extended-timestamp field's UTC time when
// utcSeconds is not 0, else the MS-DOS time). Returns 0 when the close
// failed: the file may not hold what was written.
int32_t CloseEntryFile(int32_t timed, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds);

// The closers (closing.cpp), started by the loop when ctx.closeThreads is
// not 0 (OsStartClosers). CloseLater hands the entry's checked file at path
// over (ctx.outHandle, which it clears) to be given its time and closed off
// the loop's thread, after taking back the oldest close when kOsCloseQueue
// are out. TakeClosedFiles takes closes back, oldest first: those that are
// done, all of them, or the oldest one (TakeHow); a file whose close failed
// is deleted, counted in failedEntries instead of filesExtracted and
// reported (ReportCloseFailure; not once the run stopped), where Cancel
// stops the run (cancelFlag). Every close is taken back before the loop
// looks at a name that is taken, before the error box of another entry and
// before the run ends, so that the results come in archive order and no
// handed-over file is touched by name while it may still be open.
// The Windows build has them with SFX_CLOSERS only (they cost the stub about
// 1.2 KiB of code); without it they compile away.
#if defined(_WIN32) && !defined(SFX_CLOSERS)
enum { kClosersBuilt = 0 };
#else
enum { kClosersBuilt = 1 };
#endif
enum TakeHow { kTakeDone, kTakeAll, kTakeOldest };
void CloseLater(const char* path, uint16_t dosDate, uint16_t dosTime, uint32_t utcSeconds);
void TakeClosesBack(int32_t how);
// A file whose close failed after the loop went on: deleted, counted failed,
// reported by its name (ReportCloseFailure; Cancel there stops the run).
void ReportFailedClose(const char* path);
static inline void TakeClosedFiles(int32_t how) {
    if (kClosersBuilt) TakeClosesBack(how);
}
// Decoding workers (parallel.cpp; the native build only, where the stub
// has none they compile away). In central-directory mode of an archive that
// is no encrypted body, with ctx.decodeThreads above 1, the loop hands an
// entry that needs no question and nothing by name after its data (a new
// file of a name not taken, not encrypted, of a method the core decodes,
// without read-only, hidden or system, of at most kDecodeSizeBound bytes: a
// larger one is written by the loop, so that the bar moves while it is; or
// a folder entry, made at once) to
// a worker: the loop makes the file, the worker decodes and writes it on
// its own record (base/context.h) and its own handle of the archive and
// checks its CRC-32. The entries are taken back in archive order: only then
// is each one reported (ReportEntryStarted, its status line, its bytes),
// its file given its time and closed (by the closers when they run) and
// counted, so the user interface
// sees what it sees with one thread. An entry that failed on a worker is
// done again by the loop, with its error box and questions: TakeDecodedBack
// then undoes every entry handed over behind it (their files closed and
// deleted; they are done again in their turn) and sets *cdPos and *index to
// the failed entry, which the loop extracts itself. A question, a name that
// is taken and the end of the run first take every entry back
// (kTakeAll); a stop abandons what was not taken back (EndDecoders at the
// end of ExtractAll): those files closed and deleted.
#if defined(_WIN32)
enum { kParallelBuilt = 0 };
static inline int32_t DecodeThreads() { return 0; }
static inline int32_t OnDecodingWorker() { return 0; }
#else
enum { kParallelBuilt = 1 };
static inline int32_t DecodeThreads() { return ctx.decodeThreads; }
static inline int32_t OnDecodingWorker() { return ctx.onWorker; }
#endif
enum DecodeTurn { kHandedOver, kTurnedBack, kDoInLine };
enum { kDecodeSizeBound = 4 << 20 };
int32_t StartDecoders(int32_t baseLen, int32_t closers);  // 1 when workers may run for this run
// Starts the workers and opens their handles when the first entry for them
// comes (an archive of one large file starts none); 0 when they cannot run.
int32_t DecodersReady();
int32_t DecodersFull();                     // the queue of handed-over entries is full
void HandOverDecode(const char* path, OsFile out, const EntryHeader* info, uint32_t utcTime, OsPos dataPos,
                    OsPos cdPos, int32_t index);
int32_t TakeDecodedBack(int32_t how, OsPos* cdPos, int32_t* index);  // 1: go back to *index
int32_t DecodeInLineUpTo();                 // the last entry the loop is to do itself after a failure
void EndDecoders();                         // abandons what is handed over; closes the workers' handles
int32_t DecodingStopped();                  // a worker's entry is to stop (a stop, or it is undone)
// For a handler of a fatal signal (async-signal-safe): the descriptor of
// the i-th file a worker may be writing (i below kOsWorkQueue), or -1.
int32_t DecodedFileAt(int32_t i);

// Decoders of further methods that a native front end brings from system
// libraries (sfx-extract: bzip2, XZ and Zstandard, tools/sfx-extract/methods.cpp).
// The stub sets none and refuses those methods by name. takes: non-zero for a
// method that decode handles; decode: the current entry, as LzmaEntry, from
// the input source into the output port, size bytes of output (its declared
// size, or kUnknownOutputSize); 1 when the stream decoded whole and ended by
// itself within the entry's bytes, else 0 (the entry is damaged, unless the
// port set a write failure).
// The Windows build has none: the hook compiles away there (120 bytes).
#if defined(_WIN32)
static inline int32_t LibraryTakes(uint32_t) { return 0; }
static inline int32_t LibraryDecode(uint32_t, OsSize) { return 0; }
#else
struct LibraryMethods {
    int32_t (*takes)(uint32_t method);
    int32_t (*decode)(uint32_t method, OsSize size);
};
extern LibraryMethods libraryMethods;
static inline int32_t LibraryTakes(uint32_t method) { return libraryMethods.takes && libraryMethods.takes(method); }
static inline int32_t LibraryDecode(uint32_t method, OsSize size) { return libraryMethods.decode(method, size); }
#endif

// Counts count output bytes of the current entry into the extraction's
// progress (saturating at 2^31 - 1), sends the per-mille of ctx.totalSize and
// drains the message queue every 10,000 bytes. Called by the output port.
void ReportOutputProgress(int32_t count);
// The name of an entry in UTF-8 (names.cpp), from its raw bytes (rawLen of
// them, NUL-terminated), the general-purpose flags and the extra field of the
// header it was read from: flag bit 11 marks a UTF-8 name (not in streaming
// mode, where the flags' high byte holds the attributes); else an Info-ZIP
// Unicode Path field whose CRC-32 matches the raw name gives it; else a name
// from a Unix host (versionMadeBy of a central header) that is valid UTF-8
// with bytes beyond ASCII is UTF-8; else it is OEM text. Returns 0 when the
// name does not fit cap bytes.
int32_t DecodeEntryName(const char* raw, int32_t rawLen, uint32_t flags, uint32_t versionMadeBy, const uint8_t* extra,
                        int32_t extraLen, int32_t streaming, char* out, int32_t cap);

// Progress per mille of part in whole, in signed 32-bit arithmetic; 0 for a
// whole of 0.
int32_t Permille(OsPos part, OsPos whole);

// Changes the components of a cleaned entry name (len bytes, '\\' separators,
// cap bytes of room) that Windows would take for a device or strip of
// trailing dots and spaces (reserved.cpp). Returns the new length, or -1 when
// the changed name does not fit.
int32_t GuardReservedNames(char* name, int32_t len, int32_t cap);

// Makes the folders of path that are missing and holds the destination
// (the folder that ends before offset base) and each folder below it
// (OsHoldFolder) until the next parent or ReleaseFolders, so that none of
// them can be swapped for a link while its entries are written. Returns 0,
// and makes nothing below it, when a folder from offset base on (below the
// destination, whose own folders the user chose) is a link (a reparse
// point: a symbolic link or junction) or cannot be held, so that no entry is
// made or written through one. The folder whose parents were made last
// (ctx.knownParent) is not looked at again. path is cut and restored at each separator.
int32_t CreateParentFolders(char* path, int32_t base = kPathSize);
// Releases the folders CreateParentFolders holds (at the end of a run).
void ReleaseFolders();
int32_t CreateFolderTree(const char* path); // non-zero when the folder itself was created

// Sets ctx.keys from ctx.entryPassword, in each of its forms (PasswordForm)
// from form *form on until one fits, and checks the entry's encryption header
// against the check byte, the high byte of crc or of alt (pass crc twice for
// one check byte). The keys stay as the fitting form left them, and *form
// names the form after it, where a second try with the same password begins.
int32_t CheckEncryptionHeader(const uint8_t header[12], uint32_t crc, uint32_t alt, int32_t* form); // 1 fits
// The same for an AES entry of strength 1..3: header holds its salt and the
// verifier behind it; ctx.aes keeps the keys of the fitting form.
int32_t CheckAesVerifier(const uint8_t* header, int32_t strength, int32_t* form); // 1 fits

#endif
