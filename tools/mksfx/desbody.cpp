#include "mksfx/desbody.h"

#include <string.h>

#include <new>

#include "decode/des.h"
#include "decode/desfile.h"
#include "os/os.h"

std::vector<uint8_t> EncryptBody(const uint8_t* plain, size_t size, const char* password) {
    // The decryptor's constructor is the one place the key and the header
    // image are made; the writer takes both from it.
    DesFileDecryptor source(password, 1);
    uint8_t* schedule = nullptr;
    DesKeySchedule(&schedule, source.key, 8, 0);
    if (!schedule) throw std::bad_alloc();

    const size_t whole = size / 8 * 8;
    std::vector<uint8_t> out(kDesFileHeaderSize + whole + 8, 0);
    memcpy(out.data(), source.header, kDesFileHeaderSize);
    uint8_t* blocks = out.data() + kDesFileHeaderSize;
    for (size_t i = 0; i < whole; i += 8) DesBlock(schedule, blocks + i, plain + i);

    uint8_t last[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const size_t rest = size - whole;
    if (rest) memcpy(last, plain + whole, rest);
    last[7] = (uint8_t)rest;
    DesBlock(schedule, blocks + whole, last);

    volatile uint8_t* wipe = schedule;
    for (int i = 0; i < kDesScheduleSize; i++) wipe[i] = 0;
    OsFree(schedule);
    return out;
}
