// sfx-extract --list: the configuration block and the entries of the archive
// that LoadConfiguration has opened.
#ifndef SFX_EXTRACT_LISTING_H
#define SFX_EXTRACT_LISTING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zip/records.h"

struct CentralEntry {
    std::vector<uint8_t> name;   // as stored
    std::vector<uint8_t> extra;  // the central header's extra field
    EntryHeader info;            // the central header's fields
};

// The central directory at ctx.cdOffset, ctx.entryCount headers, each checked
// against the file's size and signature. False with *problem set when a header
// is missing or runs past the end (the entries before it are in *out).
bool ReadCentralDirectory(std::vector<CentralEntry>* out, std::string* problem);

// Prints to stdout; 0 when the whole listing could be read, 1 when a record
// was damaged or cut short (what was read before it is printed).
int ListArchive();

#endif
