#include "core/memory.hpp"

#include <malloc.h>

namespace wc {

void limit_allocator_slack() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptTopBytes));
  // A few arenas are enough for a handful of busy threads; each one keeps its own free lists.
  ::mallopt(M_ARENA_MAX, 4);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace wc
