// mksfx: builds a self-extractor (stub image, marker, configuration block,
// ZIP archive with absolute offsets), optionally split into volumes and with
// a DES-encrypted body.
//
// The archive is held in memory as a list of entries, each with its
// compressed bytes (and the 12-byte traditional encryption header in front
// when the entry is encrypted). Writing lays the entries out as one plain
// byte stream: local headers with their data, then the central directory and
// the end record. A single-volume output is the stub, the configuration and
// that stream; a split set cuts the stream into stretches, one per volume.
#ifndef MKSFX_MKSFX_H
#define MKSFX_MKSFX_H

#include <stdint.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/aes.h"
#include "os/os.h"
#include "zip/records.h"
#include "zip/sfxlayout.h"

namespace mksfx {

typedef std::vector<uint8_t> Bytes;

// Every refusal and failure travels as this; main prints it and exits 1.
struct Error : std::runtime_error {
    explicit Error(const std::string& what) : std::runtime_error(what) {}
};

// Sizes and offsets below 2 GiB: the self-extractor's positions are signed
// 32-bit (the format's own limit without ZIP64 is 4 GiB, and Windows runs
// no program file of 4 GiB or more).
const uint64_t kFormatLimit = 0x80000000u;
// Why an input file of kFormatLimit or more is refused (behind its path).
const char* const kTooLargeForTheStub =
    " is 2 GiB or larger; the self-extractor reads files, entries and archives below 2 GiB (32-bit positions)";

// An entry path must fit a path of the extractor (UTF-16 units).
enum { kNameMax = kPathChars };

// The stub's PE headers (Microsoft PE/COFF format): where the file names the
// PE signature, what stands before the optional header, offsets in the PE32
// optional header, the size of a section header and its fields.
enum {
    kPeOffsetField = 0x3C,       // e_lfanew of the MZ header
    kPeSignatureLen = 4,
    kCoffLen = 20,               // the optional header follows signature and COFF header
    kCoffSections = 4 + 2,       // NumberOfSections, from the PE signature
    kCoffSymbolTable = 4 + 8,    // PointerToSymbolTable
    kCoffOptionalLen = 4 + 16,   // SizeOfOptionalHeader
    kOptMagic = 0,
    kOptInitializedData = 8,
    kOptSectionAlign = 32,
    kOptFileAlign = 36,
    kOptSizeOfImage = 56,
    kOptSizeOfHeaders = 60,
    kOptCheckSum = 64,
    kOptDirCount = 92,
    kOptDirs = 96,
    kPe32Magic = 0x10B,
    kSectionLen = 40,
    kSectionVirtualSize = 8,
    kSectionVa = 12,
    kSectionRawSize = 16,
    kSectionRaw = 20
};

struct Entry {
    std::string name;            // stored name: '/' separators, folders end in '/'
    uint16_t versionMadeBy = 20; // host 0 (MS-DOS attributes), version 2.0
    uint16_t versionNeeded = 10;
    uint16_t flagsLow = 0;       // standard flag bits 0..7; bit 0 = encrypted
    uint16_t method = 0;         // 0 stored, 8 Deflate
    uint16_t dosTime = 0, dosDate = 0;
    uint32_t crc = 0;
    uint32_t size = 0;           // uncompressed size
    Bytes data;                  // compressed bytes, encryption header first when encrypted
    uint8_t attr = 0;            // MS-DOS attribute byte, kept in the high byte of the flags
    bool utf8Name = false;       // the name is UTF-8: flag bit 11 in the central header (the
                                 // local header's high byte holds the attributes)
    uint32_t extAttr = 0;        // central external attributes
    Bytes localExtra, centralExtra, comment;
    uint8_t aesStrength = 0;     // AES (method 99): its strength 1..3, the real method in aesMethod; 0 none
    uint16_t aesMethod = 0;

    bool Encrypted() const { return (flagsLow & 1) != 0; }
    bool IsFolder() const { return (attr & 0x10) != 0; }
    // The bytes in front of the data: an AES entry's salt and verifier, the
    // traditional encryption header, or none.
    uint64_t CryptLen() const {
        return aesStrength ? ZipAesSaltSize(aesStrength) + kZipAesVerifierSize : Encrypted() ? kEncryptionHeaderSize : 0;
    }
    // Data bytes behind the encryption header (an AES entry's code behind
    // them counted too): what a split entry size counts.
    uint64_t PayloadLen() const { return data.size() - CryptLen(); }
    uint64_t HeadLen() const {   // local header, name, extra and encryption header
        return kLocalHeaderSize + name.size() + localExtra.size() + CryptLen();
    }
    uint16_t DataMethod() const { return aesStrength ? aesMethod : method; }
};

struct Archive {
    std::vector<Entry> entries;
    Bytes comment;               // archive comment behind the end record
};

struct Options {
    std::string output;
    std::string stubPath;
    std::string title, text, dir, run;
    bool confirmOverwrite = false, unattended = false;
    bool runAndWait = false;     // --run-and-wait: run holds a program and its arguments (installer mode)
    bool elevate = false;        // --elevate: the manifest asks for administrator rights
    bool strict = false;         // --strict: a file of the folder that cannot be archived is an error
    int level = 6;               // 0 = store everything
    bool lzma = false;           // --method lzma: LZMA (method 14) in place of Deflate
    std::string entryPassword;
    std::string encryption;      // --encryption aes256 or zipcrypto; "" = aes256 for one volume, zipcrypto for a split set
    std::string password;
    bool haveEntryPassword = false, havePassword = false;
    uint64_t splitBytes = 0;     // 0 = one volume
    std::string iconPath;        // --icon: the .ico that replaces the stub's icon
    std::vector<std::pair<std::string, std::string>> versionInfo; // --version-info KEY=VALUE, in order
    std::string input;

    bool RewritesResources() const { return !iconPath.empty() || !versionInfo.empty() || elevate; }
};

// Little-endian appenders (Set16 and Set32 of zip/records.h write in place).
void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);

Bytes ReadWholeFile(const std::string& path);
void RandomBytes(uint8_t* out, size_t n);

// folder.cpp: archives a folder with relative paths, sorted.
// What cannot be archived (a dangling link, a FIFO, a file that cannot be
// read) is passed over with a warning, or with strict refused.
Archive ArchiveFolder(const std::string& folder, int level, bool strict = false, bool lzma = false);

// util.cpp: traditional PKWARE encryption of an entry's data in place.
void EncryptEntry(Entry& e, const std::string& password);
// AES-256 encryption of an entry in place (method 99, its real method in the
// AES extra block of both headers): AE-1, which keeps the CRC-32, and AE-2
// (CRC-32 0) for data shorter than kAe2Below bytes, whose CRC-32 would tell
// much of them.
enum { kAe2Below = 20, kAesVersionNeeded = 51 };
void EncryptEntryAes(Entry& e, const std::string& password);
void UndoEntryAes(Entry& e, uint32_t crc);
uint32_t Crc32(const uint8_t* p, size_t n);

// zipin.cpp: an existing archive.
struct ZipInput {
    Bytes file;                  // the whole input file
    uint64_t start = 0, end = 0; // bytes [start, end) form the archive to copy
    int64_t shift = 0;           // file position = stored offset + shift
    uint64_t cdPos = 0, endPos = 0; // central directory and end record in file
    uint64_t cdEnd = 0;          // where the directory ends: the ZIP64 end record, or the end record
    uint64_t zip64End = 0;       // the ZIP64 end record in file (its locator follows); 0: none
    uint32_t entries = 0;
    std::vector<uint64_t> centralAt, localAt; // file positions of each entry's headers
};
ZipInput ReadZip(const std::string& path);
// The archive bytes with every stored offset made absolute for archive start a.
Bytes RelocateZip(const ZipInput& zip, uint64_t a);
// The archive as entries, for re-laying out as a split set.
Archive ZipToEntries(const ZipInput& zip);

// names.cpp: how names come out as written. IsUtf8BeyondAscii: valid UTF-8
// with a byte beyond ASCII; NameUnits: the UTF-16 units of a UTF-8 name (its
// bytes otherwise), the measure of the path limit.
bool IsUtf8BeyondAscii(const std::string& s);
size_t NameUnits(const std::string& name);
// Gives each UTF-8 name beyond ASCII an Info-ZIP Unicode Path field in both
// headers: flag bit 11 stands in the central header only (the local flags'
// high byte holds the attributes), and unzip reads the local one. A split
// set cannot mark names at all: there each such name is stored in code page
// 437 where it fits (as its UTF-8 bytes otherwise), unmarked.
void AddUnicodePaths(Archive& ar, bool split);
// A copied archive's unmarked names that are UTF-8 beyond ASCII get flag bit
// 11 in both headers of the relocated bytes.
void MarkUtf8Names(const ZipInput& z, Bytes& relocated);
// Warns about the names that will still not come out as they stand, and a
// --run that names no entry.
void WarnNames(const Archive& ar, const Options& opt, bool folderInput);

// layout.cpp: the plain stream and the cut into volumes.
struct Volume {
    uint64_t begin = 0, end = 0; // stretch of the plain stream
    uint32_t splitSize = 0;      // data length of the entry running into this volume
};
struct Layout {
    Bytes stream;                // local headers and data, central directory, end record
    std::vector<uint64_t> headerPos; // stream offset of each entry's local header
    std::vector<Volume> volumes;
};
// Single volume: the whole stream, offsets absolute for archive start a.
Layout LayOutSingle(const Archive& ar, uint64_t a);
// Split: capFirst and capNext are the plaintext bytes a first and a
// continuation volume hold. withCentral false leaves the central directory out.
Layout LayOutSplit(const Archive& ar, uint64_t a, uint64_t capFirst, uint64_t capNext,
                   bool withCentral);

// stub.cpp
Bytes LoadStub(const std::string& explicitPath, const char* argv0);
void CheckStub(const Bytes& stub, const std::string& where);

// resources.cpp: the stub with its icon and version resources replaced (an
// empty iconPath or versionInfo leaves that kind as it is), and with elevate
// its manifest asking for requireAdministrator in place of asInvoker.
Bytes RewriteResources(const Bytes& stub, const std::string& where, const std::string& iconPath,
                       const std::vector<std::pair<std::string, std::string>>& versionInfo,
                       bool elevate = false);
// Sets the checksum field of the PE header at the start of head for the file head + body.
void SetPeChecksum(Bytes& head, const Bytes& body);

// output.cpp
int Build(const Options& opt, const char* argv0);
std::string VolumeName(const std::string& first, int number);
bool MatchesVolumePattern(const std::string& first, const std::string& candidate);
Bytes ConfigBlock(const Options& opt, bool multiVolume, bool encrypted);

// walk.cpp: follows a split set the way the extractor's streaming mode does
// and reports the first place where it would go astray ("" = none).
struct VolumeView {
    Bytes bytes;                 // what the extractor reads: the file, or its decrypted body
    uint64_t dataStart = 0;      // where reading starts after opening the volume
    uint32_t splitSize = 0;
    bool more = false;
};
struct HeaderAt { size_t volume; uint64_t pos; };
std::string WalkStreaming(const std::vector<VolumeView>& vols, const std::vector<HeaderAt>& expected);

// desglue.cpp: the DES-encrypted body (desbody.cpp writes it).
Bytes EncryptWholeBody(const Bytes& plain, const std::string& password);

}  // namespace mksfx

#endif
