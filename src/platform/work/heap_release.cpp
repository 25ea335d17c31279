#include "platform/work/heap_release.h"

#include <malloc.h>

namespace scrivana::work {

namespace {

constexpr int LargeBlockBytes = 1 << 20;
// Free memory at the top of the heap beyond this goes back at once; setting it also keeps the
// allocator from raising it along with the large-block bound.
constexpr int TrimThresholdBytes = 8 << 20;

} // namespace

void MapLargeBlocksApart() {
  mallopt(M_MMAP_THRESHOLD, LargeBlockBytes);
  mallopt(M_TRIM_THRESHOLD, TrimThresholdBytes);
}

void ReturnFreeHeapToSystem() {
  malloc_trim(0);
}

} // namespace scrivana::work
