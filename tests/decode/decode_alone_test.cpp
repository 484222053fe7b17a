// The decoder linked with src/base and the POSIX layer alone, its ports
// (decode/inflate.h) implemented here over memory. Should the decoder come to
// need any other part of the program, this program no longer links.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#include "base/context.h"
#include "decode/inflate.h"
#include "os/os.h"
#include "support/zipbuild.h"

namespace {

std::string source;              // the archive bytes ReadArchiveBytes hands out
size_t sourcePos = 0;
int64_t reported = 0;            // sum of ReportOutputProgress

std::string MixedData(size_t n) {
    std::mt19937 rnd(1951);
    std::string s;
    while (s.size() < n) {
        if (rnd() % 3) s += "words repeat in text, " + std::to_string(rnd() % 50) + "; ";
        else for (int i = 0; i < 40; i++) s += (char)rnd();
    }
    s.resize(n);
    return s;
}

// Decodes stream as the data of an entry of size bytes into a scratch file,
// whose content goes to *out; InflateEntry's result.
int32_t Decode(const std::string& stream, int32_t size, std::string* out) {
    ResetContext();
    source = stream;
    sourcePos = 0;
    reported = 0;
    char path[] = "/tmp/decode-alone-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    ctx.outHandle = OsCreate(path);
    EXPECT_GE(ctx.outHandle, 0);
    BeginEntrySource(size, 0);
    int32_t ok = InflateEntry();
    OsClose(ctx.outHandle);
    ctx.outHandle = -1;
    FILE* f = fopen(path, "rb");
    out->clear();
    char buf[65536];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    if (f) fclose(f);
    unlink(path);
    return ok;
}

}  // namespace

// The input port: the next bytes of the archive in memory, -1 at its end.
int32_t ReadArchiveBytes(uint8_t* buffer, int32_t count) {
    if (sourcePos >= source.size()) return -1;
    size_t n = source.size() - sourcePos < (size_t)count ? source.size() - sourcePos : (size_t)count;
    memcpy(buffer, source.data() + sourcePos, n);
    sourcePos += n;
    return (int32_t)n;
}

// The progress port.
void ReportOutputProgress(int32_t count) { reported += count; }

TEST(DecodeAlone, InflatesFromMemoryThroughItsPorts) {
    const std::string data = MixedData(300000);
    const std::string stream = RawDeflate(data);
    std::string out;
    EXPECT_EQ(1, Decode(stream, (int32_t)stream.size(), &out));
    EXPECT_TRUE(out == data) << out.size() << " of " << data.size() << " bytes";
    EXPECT_EQ((int64_t)data.size(), reported) << "every output byte is reported once";
    EXPECT_EQ(0, ctx.cancelFlag);
}

TEST(DecodeAlone, InputThatEndsEarlyStopsWithAReadFailure) {
    const std::string stream = RawDeflate(MixedData(100000));
    std::string out;
    EXPECT_EQ(0, Decode(stream.substr(0, stream.size() / 2), (int32_t)stream.size(), &out));
    EXPECT_EQ(1, ctx.cancelFlag);
    EXPECT_EQ(kStopReadFailed, ctx.stopReason);
}
