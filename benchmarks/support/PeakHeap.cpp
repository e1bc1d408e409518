// SPDX-License-Identifier: GPL-2.0-or-later
// Replaces the C allocation functions (glibc supports this: the replacements forward to glibc's
// __libc_* entry points, so glibc's heap, and mallinfo2, stay exactly as they were).
#include "PeakHeap.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <malloc.h>

// Keeps a running balance of heap bytes and its high-water mark while a flag is set. Allocations
// add the block's usable size once glibc has returned it, and frees subtract it before glibc takes
// it back. StartPeakHeap zeroes both counters before raising the flag, and PeakHeapBytes lowers
// the flag before reading the mark.
extern "C"
{
  void* __libc_malloc(size_t size);
  void* __libc_calloc(size_t count, size_t size);
  void* __libc_realloc(void* block, size_t size);
  void* __libc_memalign(size_t alignment, size_t size);
  void __libc_free(void* block);
}

namespace
{

std::atomic<bool> counting{false};
// Signed, because blocks allocated before the measurement may be freed during it: freeing 64 bytes
// and then allocating 32 leaves -32, and the peak stays 0.
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void Grew(void* block)
{
  if (!block)
    return;
  const auto size = static_cast<int64_t>(malloc_usable_size(block));
  const int64_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t highest = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads highest, so the loop ends once another thread has recorded a peak at
  // least this high.
  while (now > highest && !peak.compare_exchange_weak(highest, now, std::memory_order_relaxed))
  {
  }
}

void Shrinks(void* block)
{
  if (block)
    live.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

bool Counting()
{
  return counting.load(std::memory_order_relaxed);
}

} // namespace

extern "C"
{

  void* malloc(size_t size)
  {
    void* block = __libc_malloc(size);
    if (Counting())
      Grew(block);
    return block;
  }

  void* calloc(size_t count, size_t size)
  {
    void* block = __libc_calloc(count, size);
    if (Counting())
      Grew(block);
    return block;
  }

  void* realloc(void* block, size_t size)
  {
    if (!Counting())
      return __libc_realloc(block, size);
    // The old size must be read before the call, which may release the block.
    const int64_t before = block ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    // Null for a nonzero size means failure: the old block is still live and the balance must not
    // change. With size 0 glibc frees the block and returns null, which Grew ignores.
    if (moved || size == 0)
    {
      live.fetch_sub(before, std::memory_order_relaxed);
      Grew(moved);
    }
    return moved;
  }

  void free(void* block)
  {
    if (Counting())
      Shrinks(block);
    __libc_free(block);
  }

  void* memalign(size_t alignment, size_t size)
  {
    void* block = __libc_memalign(alignment, size);
    if (Counting())
      Grew(block);
    return block;
  }

  void* aligned_alloc(size_t alignment, size_t size)
  {
    return memalign(alignment, size);
  }

  int posix_memalign(void** result, size_t alignment, size_t size)
  {
    // A power of two shares no bit with the number below it; 24 & 23 is 16, so 24 is refused.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
      return EINVAL;
    void* block = memalign(alignment, size);
    if (!block)
      return ENOMEM;
    *result = block;
    return 0;
  }

} // extern "C"

namespace nivra::bench
{

void StartPeakHeap()
{
  live.store(0, std::memory_order_relaxed);
  peak.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_seq_cst);
}

size_t PeakHeapBytes()
{
  counting.store(false, std::memory_order_seq_cst);
  return static_cast<size_t>(peak.load(std::memory_order_relaxed));
}

} // namespace nivra::bench
