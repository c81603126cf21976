/*
 * Asks the C runtime's _msize for the usable size of a heap block.
 */
#include "support/allocated_size.hpp"

#include <malloc.h>

namespace tw {

std::size_t allocated_size(void* block) { return _msize(block); }

}  // namespace tw
