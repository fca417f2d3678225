#pragma once
// Process-wide allocator settings, applied once at the backend's start.

namespace Vorn::Server {

// Blocks of a MiB and more are mapped on their own and given back to the system when freed.
// Left to itself the C library raises that size each time such a block is freed, so the chunk
// texts, JSON documents and row lists of an import, freed on other threads than made them, stay
// in the threads' heaps and the resident size keeps the high-water mark of every heap. False
// when the C library refused the setting.
bool ReturnLargeBlocksToTheSystem();

}  // namespace Vorn::Server
