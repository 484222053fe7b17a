// Builds small self-extractor files in memory for native tests: a fake stub
// image, the marker, the configuration block and a ZIP archive whose offsets
// are absolute. Entries
// can be stored or deflated (zlib, raw), encrypted with the traditional PKWARE
// cipher, and carry any attributes, times, extra fields and comments, so a
// test can make exactly the record it needs.
#ifndef SFX_TESTS_ZIPBUILD_H
#define SFX_TESTS_ZIPBUILD_H

#include <stdint.h>

#include <string>
#include <vector>

struct FixtureEntry {
    std::string name;
    std::string data;
    uint16_t method = 0;             // 0 stored, 8 deflated
    std::string password;            // non-empty: traditional encryption, or AES with aesStrength
    int aesStrength = 0;             // 1..3: AES-128, -192, -256 (method 99, the AES block first in extra)
    int aesVersion = 1;              // AE-1 keeps the CRC-32, AE-2 records 0
    uint32_t externalAttributes = 0x20;
    uint8_t attributeByte = 0x20;    // high byte of the local flags
    uint16_t dosTime = 0x6000;       // 12:00:00
    uint16_t dosDate = 0x5A21;       // 2025-01-01
    std::string extra;               // extra field (local and central)
    std::string comment;             // central file comment
    bool folder = false;             // sets bit 4 in both attribute places
};

// A file entry (stored unless method is 8; encrypted when password is given)
// and a folder entry.
FixtureEntry File(const std::string& name, const std::string& data, uint16_t method = 0,
                  const std::string& password = "");
FixtureEntry Folder(const std::string& name);

struct FixtureConfig {
    uint8_t flags[4] = {0, 0, 0, 0}; // confirm overwrite, unattended, multi-volume, encrypted
    std::string dir, runAfter, title, text;
    std::string archiveComment;
};

// The raw ZIP archive of the entries, its offsets counted from `base`.
std::string BuildZip(const std::vector<FixtureEntry>& entries, uint32_t base, const std::string& comment = "");

// The 8 bytes that end the stub image in every volume.
std::string MarkerBytes();
// A stand-in for the stub, as far as the extractor and mksfx look at one: MZ
// and PE headers with a section table that ends well before the volume stamp, zeros
// to the end of the 1 KiB header area (SizeOfHeaders) but for a lone first
// marker byte, then `bodySize` bytes of program body that hold what a real
// program's constants may: ZIP signatures, 0x99 and the marker's first 7
// bytes. Never the whole marker. tests/support/sfxfixture.py builds the same
// bytes for the script tests.
std::string FakeStub(size_t bodySize = 0);
// The stub with its volume stamp (zip/sfxlayout.h): volume number, more-volumes byte.
std::string Stamped(std::string stub, uint16_t volumeNumber, uint8_t more);
// The fake stub without a body, stamped, and the marker.
std::string FixtureStub(uint16_t volumeNumber, uint8_t more);
std::string ConfigBlock(const FixtureConfig& cfg);
// A whole single-volume self-extractor.
std::string BuildSfx(const FixtureConfig& cfg, const std::vector<FixtureEntry>& entries);

// An AES entry's data (ZIP application note 7.2): salt (bytes 1, 2, 3, ...),
// verifier, data encrypted, authentication code.
std::string ZipAesEncrypt(const std::string& data, const std::string& password, int strength);
// The AES extra block of an entry of real method `method`.
std::string AesExtraBlock(int version, int strength, uint16_t method, const std::string& vendor = "AE");

// Traditional PKWARE encryption of data with its 12-byte header; the last
// header byte is the CRC's high byte.
std::string ZipCryptoEncrypt(const std::string& data, const std::string& password, uint32_t crc);
uint32_t Crc32(const std::string& data);
std::string RawDeflate(const std::string& data, int level = 6);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// A fresh scratch folder under the system's temporary folder, removed by the
// destructor. chdir() into it when a test needs a current folder.
// Bytes from hexadecimal digits ("0a1B..."), two per byte.
std::vector<uint8_t> HexBytes(const std::string& hex);

struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    std::string path;
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

#endif
