// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>

namespace nivra::bench
{

// The highest heap use reached between StartPeakHeap() and PeakHeapBytes(), above the use at the
// start: every malloc, calloc, realloc, aligned allocation and free of the process, with the
// size glibc gave the block (malloc_usable_size), counted while a measurement is open. The
// benchmark binary replaces glibc's allocation functions with thin forwarders to glibc's own;
// outside a measurement they only test one flag, so timed loops run without the counting.
// One measurement at a time.
void StartPeakHeap();
// The peak of the open measurement, in bytes; ends it.
size_t PeakHeapBytes();

} // namespace nivra::bench
