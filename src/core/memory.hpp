#pragma once
// How the process's allocator gives memory back. glibc keeps freed blocks in per-thread
// arenas and, after the first large block is freed, serves blocks of up to 32 MB from them
// too, so a burst of large messages on many threads leaves hundreds of megabytes resident
// that nothing uses.
#include <cstddef>

namespace wc {

// Blocks from this size on come straight from the system and go straight back when freed.
// Below it sit the decoder contexts FFmpeg allocates and frees for every probed file (the AAC
// decoder's is over half a megabyte): mapped afresh each time, their page faults cost more
// than the probe itself.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
// Free memory an arena keeps at its top instead of giving it back at once, so a block freed
// and allocated again is not faulted in anew each time.
inline constexpr std::size_t kKeptTopBytes = std::size_t{4} << 20;

// Fixes the large-block and trim thresholds (no more dynamic growth) and bounds the number
// of arenas.
// Called once at process start, before threads are started.
void limit_allocator_slack();

// Hands free memory at the top of each arena back to the system; for after work that
// allocated much and freed it all.
void release_free_memory();

}  // namespace wc
