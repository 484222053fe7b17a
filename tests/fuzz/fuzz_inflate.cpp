// The Deflate decoder alone, over an entry whose compressed bytes are the
// input, read from a file through the compressed input source as the entry
// writer sets it up.
//
// Input: byte 0 bit 0 set = the local header records no size (the source
// then reads on to the end of the volume, so 64 more bytes follow the data in
// the file, as the next headers would in an archive); the rest is the data.
//
// Besides sanitizer findings it checks the decoder against zlib: a stream
// zlib decodes to its end must decode here too, to the same bytes. (The other
// way round is not required: a distance before the entry's first byte is
// not refused here.)
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>

#include "base/context.h"
#include "decode/inflate.h"
#include "decode/inflate_internal.h"
#include "fuzz/harness.h"
#include "os/os.h"
#include "support/ui_script.h"

namespace {

const char* const kTarget = "fuzz_inflate";
enum { kPumpLimit = 30, kCompareLimit = 250000 };

// zlib's raw inflate of the whole input; false unless it reached the end of
// the last block within kCompareLimit bytes of output.
bool ZlibInflate(const uint8_t* data, size_t size, std::string* out) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = (Bytef*)data;
    z.avail_in = (uInt)size;
    char buf[16384];
    int rc;
    do {
        z.next_out = (Bytef*)buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK && out->size() <= kCompareLimit && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    return rc == Z_STREAM_END && out->size() <= kCompareLimit;
}

}  // namespace

int FuzzInflate(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool unknownSize = data[0] & 1;
    const uint8_t* deflated = data + 1;
    size_t n = size - 1;

    FuzzBegin();
    const std::string& root = FuzzRoot();
    std::string file((const char*)deflated, n);
    if (unknownSize) file.append(64, '\0');
    FuzzWrite(root + "/in.bin", (const uint8_t*)file.data(), file.size());
    mkdir((root + "/C/out").c_str(), 0755);
    Ui().onPump = [] {
        if (Ui().pumps > kPumpLimit) ctx.cancelFlag = 1;
    };

    // The entry writer's set-up of the input source, then the entry: with
    // the look-ahead reader and without it.
    struct Run {
        int32_t ok, delivered, pos;
        bool cancelled;          // stopped for size, not for a fault
        std::string out;
    } runs[2];
    for (int direct = 1; direct >= 0; direct--) {
        Run& r = runs[direct];
        ctx.cancelFlag = 0;
        ctx.bytesWritten = ctx.bytesSincePump = 0;
        Ui().pumps = 0;
        ctx.volHandle = OsOpenRead("in.bin");
        ctx.outHandle = OsCreate("C:\\out\\o.bin");
        if (ctx.volHandle < 0 || ctx.outHandle < 0) FuzzFail(kTarget, "cannot open the scratch files");
        BeginEntrySource(unknownSize ? kUnknownEntryLength : (int32_t)n, 0);
        InflateUseDirectReads(direct);
        r.ok = InflateEntry();
        InflateUseDirectReads(1);
        r.delivered = ctx.inDelivered;
        r.pos = ctx.inPos;
        r.cancelled = Ui().pumps > kPumpLimit;
        OsClose(ctx.outHandle);
        ctx.outHandle = -1;
        OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        r.out = FuzzRead(root + "/C/out/o.bin");
    }
    FuzzEnd(kTarget);
    // Where the next header is looked for depends on the bytes the decoder
    // asked for, so the look-ahead must ask for exactly the same ones. The
    // output must be the same; of an entry that fails, the two may have
    // flushed a different number of windows before the fault was seen (the
    // look-ahead flushes a full window before decoding on, the careful reader
    // may meet the fault first), so there one must be the start of the other:
    // never different bytes. The core deletes a failed entry's file.
    const std::string& a = runs[0].out;
    const std::string& b = runs[1].out;
    bool sameOutput = runs[0].ok ? a == b : a.compare(0, b.size(), b, 0, a.size()) == 0;
    if (!runs[0].cancelled && !runs[1].cancelled &&
        (runs[0].ok != runs[1].ok || !sameOutput || runs[0].delivered != runs[1].delivered ||
         runs[0].pos != runs[1].pos))
        FuzzFail(kTarget, "the look-ahead reader changed the result or the bytes asked for");
    int32_t ok = runs[1].ok;
    bool cancelled = runs[1].cancelled;
    const std::string& got = runs[1].out;

    std::string want;
    if (!cancelled && ZlibInflate(deflated, n, &want)) {
        if (ok != 1) FuzzFail(kTarget, "a stream zlib decodes was refused");
        if (got != want)
            FuzzFail(kTarget, "output differs from zlib's (" + std::to_string(got.size()) + " bytes, zlib " +
                                  std::to_string(want.size()) + ")");
    }
    return 0;
}
