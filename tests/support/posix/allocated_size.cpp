/*
 * Reports the usable size that glibc's malloc_usable_size gives for a malloc block.
 */
#include "support/allocated_size.hpp"

#include <malloc.h>

namespace tw {

std::size_t allocated_size(void* block) { return malloc_usable_size(block); }

}  // namespace tw
