// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>

namespace nivra::bench
{

// Heap bytes in use as glibc reports them (mallinfo2's uordblks): every live block with its
// header and alignment. The difference of two readings is what the code in between kept.
// Reading it walks the allocator's bins, so it is taken outside timed loops.
size_t HeapBytesInUse();

} // namespace nivra::bench
