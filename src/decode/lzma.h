// The LZMA decoder, for ZIP method 14 (ZIP application note 5.8: a 2-byte
// version of the encoder, a 2-byte size of the properties, the 5 property
// bytes, then the raw LZMA stream, without the uncompressed size that a
// stand-alone .lzma file carries). It reads through the same input source as
// the Deflate decoder and writes through the same output.
#ifndef SFX_DECODE_LZMA_H
#define SFX_DECODE_LZMA_H

#include <stdint.h>
#include "zip/records.h"

// The largest dictionary the decoder allocates for data whose size no header
// declares (kUnknownOutputSize: a split set's entry whose sizes follow in a
// descriptor): 128 MiB, twice the largest dictionary of the usual writers'
// presets (64 MiB) and the bound of sfx-extract's library methods without a
// declared size; the stub's text for a refusal names it. With a declared
// size the dictionary is never larger than the output.
enum : uint32_t { kLzmaUnsizedDictionaryLimit = 128u << 20 };

// Decodes the current entry: size bytes of output (its declared size), and
// with endMarker (flag bit 1 of the entry) a stream that ends in the end
// marker, which must then follow those bytes. 1 = the stream decoded whole
// and ended where it should; 0 = any failure (bad data, no memory, a failed
// write, a stop), with ctx.entryFailure kFailMemory for a dictionary beyond
// kLzmaUnsizedDictionaryLimit (its size in ctx.lzmaDictionary).
int32_t LzmaEntry(OsSize size, int32_t endMarker);

#endif
