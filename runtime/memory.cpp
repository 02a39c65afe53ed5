#include "runtime/memory.h"

#include <cstdint>
#include <cstdlib>

#include "runtime/errors.h"

namespace vex {

namespace {
uint32_t ReportedSize(size_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}
} // namespace

void* Alloc(size_t size) {
    void* p = std::malloc(size);
    if (size != 0 && p == nullptr) throw MemErrorX("unknown", "malloc failed", ReportedSize(size));
    return p;
}

void* Realloc(void* ptr, size_t size) {
    if (size == 0) {
        // A zero-byte request returns the block to the heap and never throws.
        std::free(ptr);
        return nullptr;
    }
    void* p = std::realloc(ptr, size);
    if (p == nullptr) throw MemErrorX("unknown", "realloc failed", ReportedSize(size));
    return p;
}

void Free(void* ptr) { std::free(ptr); }

} // namespace vex
