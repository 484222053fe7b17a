/*
 * Serves the decoder from a string in one global and gathers its output in another there, so
 * BeginMemoryEntry discards the previous entry's output.
 */
#include "decode/memory_ports.h"

#include <string.h>

#include "base/context.h"
#include "decode/inflate.h"

MemoryPorts memory;

void BeginMemoryEntry(const std::string& source, int32_t limit, uint32_t room) {
    ResetContext();
    memory = MemoryPorts();
    memory.source = source;
    memory.room = room;
    BeginEntrySource(limit, 0);
}

// The input port: the next bytes of the archive in memory, -1 at its end.
int32_t ReadArchiveBytes(uint8_t* buffer, int32_t count) {
    if (memory.sourcePos >= memory.source.size()) return -1;
    size_t n = memory.source.size() - memory.sourcePos;
    if (n > (size_t)count) n = (size_t)count;
    memcpy(buffer, memory.source.data() + memory.sourcePos, n);
    memory.sourcePos += n;
    return (int32_t)n;
}

int32_t WriteEntryOutput(const uint8_t* bytes, uint32_t count) {
    memory.outputCalls++;
    // A chunk that does not fit is refused whole: with room 100000, three of 32768 bytes pass and
    // the fourth, already counted, leaves output at 98304.
    if (count > memory.room) return 0;
    memory.room -= count;
    memory.output.append((const char*)bytes, count);
    return 1;
}
