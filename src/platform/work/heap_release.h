#pragma once

namespace scrivana::work {

// Makes the C library's allocator hand blocks from 1 MiB up (request bodies, PDFs, page images)
// straight from the system and give each back the moment it is freed. By default the allocator
// raises that bound to the size of the largest block freed so far (up to 32 MiB), after which
// such blocks come from the heap and their memory stays with the process. Call once at start,
// before other threads run.
void MapLargeBlocksApart();

// Gives the free memory of every heap arena back to the system (malloc_trim). Takes a few
// milliseconds on a large heap, so it belongs where work pauses (TWorkPool's idle call).
void ReturnFreeHeapToSystem();

} // namespace scrivana::work
