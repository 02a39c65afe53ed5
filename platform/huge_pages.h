// Large, page-aligned allocations that the operating system may back with
// huge pages: fewer address translations for structures that are walked in
// random order. Where huge pages are not available this is plain memory.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vex {
namespace platform {

constexpr size_t kHugePageBytes = size_t{2} << 20;

// size is rounded up to whole huge pages; null when no memory is left.
// Give the memory back with std::free.
inline void* AllocHugePages(size_t size) {
    size_t rounded = (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* p = std::aligned_alloc(kHugePageBytes, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

} // namespace platform
} // namespace vex
