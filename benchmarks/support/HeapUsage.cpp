// SPDX-License-Identifier: GPL-2.0-or-later
#include "HeapUsage.h"

#include <malloc.h>

namespace nivra::bench
{

size_t HeapBytesInUse()
{
  return mallinfo2().uordblks;
}

} // namespace nivra::bench
