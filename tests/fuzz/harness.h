// Common ground of the fuzz targets: one scratch folder per process, emptied
// before every input, and the resets that make each input a fresh program run.
#ifndef SFX_TESTS_FUZZ_HARNESS_H
#define SFX_TESTS_FUZZ_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The per-process scratch folder (created on first use, removed at exit).
const std::string& FuzzRoot();

// Empties the scratch folder, makes it current and the drive root, installs
// the path guard (aborting on a violation) and resets the context, the
// scripted user interface and the fault injection.
void FuzzBegin();

// Closes what a run may leave open by design (the volume handle), removes the
// path guard and aborts when the OS layer still holds a file, an allocation
// or a listing.
void FuzzEnd(const char* target);

void FuzzWrite(const std::string& path, const uint8_t* data, size_t size);
std::string FuzzRead(const std::string& path, bool* exists = nullptr);
// The bytes of the regular files under folder (links not followed).
int64_t FuzzTreeBytes(const std::string& folder);

[[noreturn]] void FuzzFail(const char* target, const std::string& what);

// The fuzz entry points, one per target (fuzz_main.cpp picks one for each
// libFuzzer binary; the replay test calls them all).
int FuzzSfx(const uint8_t* data, size_t size);
int FuzzInflate(const uint8_t* data, size_t size);
int FuzzZipCrypto(const uint8_t* data, size_t size);
int FuzzDesFile(const uint8_t* data, size_t size);

#endif
