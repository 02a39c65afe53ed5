// Raw memory wrappers: a failure to obtain memory becomes a MemErrorX.
#pragma once

#include <cstddef>

namespace vex {

void* Alloc(size_t size);
void* Realloc(void* ptr, size_t size);
void Free(void* ptr);

} // namespace vex
