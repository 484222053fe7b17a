// The decoder's ports (decode/inflate.h) over memory, for the programs that
// link the decoder alone: the input port hands out memory.source, the
// output port appends to memory.output and, as the entry writer refuses
// output beyond an entry's declared size, refuses more than memory.room bytes.
#ifndef SFX_TESTS_DECODE_MEMORY_PORTS_H
#define SFX_TESTS_DECODE_MEMORY_PORTS_H

#include <stdint.h>

#include <string>

struct MemoryPorts {
    std::string source;          // the archive bytes ReadArchiveBytes hands out
    size_t sourcePos = 0;
    std::string output;          // what the output port took
    int32_t outputCalls = 0;
    uint32_t room = 0;           // bytes the output port still takes
};

extern MemoryPorts memory;

// Starts the ports on source with room output bytes, and the context and the
// input source on an entry of limit archive bytes.
void BeginMemoryEntry(const std::string& source, int32_t limit, uint32_t room);

#endif
