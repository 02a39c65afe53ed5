/*
 * Hands out equal-sized elements carved from larger heap blocks. Allocate first reuses released
 * elements, then takes unused space in the current block, and only then obtains a new block.
 * Contents are never constructed or destroyed here, and there is no locking, so callers handle
 * both.
 */
#include "runtime/pool.h"

#include <cassert>

#include "runtime/errors.h"
#include "runtime/memory.h"

namespace vex {

namespace {
// Integer division drops the remainder: with a granule of 8, 20 becomes 27 / 8 * 8 = 24.
size_t RoundUp(size_t n, size_t granule) { return (n + granule - 1) / granule * granule; }
} // namespace

ElementPool::ElementPool(size_t elementSize, int32_t perBlock)
    : elementSize_(RoundUp(elementSize < sizeof(void*) ? sizeof(void*) : elementSize, kGranule)),
      perBlock_(perBlock > 0 ? perBlock : 1),
      blocks_(nullptr),
      freeList_(nullptr),
      lastElement_(nullptr),
      nextFree_(nullptr) {}

ElementPool::~ElementPool() {
    while (blocks_) {
        void* next = *static_cast<void**>(blocks_);
        Free(blocks_);
        blocks_ = next;
    }
}

void* ElementPool::Allocate() {
    if (freeList_) {
        void* element = freeList_;
        freeList_ = *static_cast<void**>(element);
        return element;
    }
    if (nextFree_ == nullptr || nextFree_ > lastElement_) {
        // The extra granule at the front holds the link to the previous block, which the
        // destructor follows.
        size_t bytes = static_cast<size_t>(perBlock_) * elementSize_ + kGranule;
        void* block = Alloc(bytes);  // raises MemErrorX ("unknown", "malloc failed", size)
        *static_cast<void**>(block) = blocks_;
        blocks_ = block;
        nextFree_ = static_cast<char*>(block) + kGranule;
        lastElement_ = nextFree_ + (static_cast<size_t>(perBlock_) - 1) * elementSize_;
    }
    void* element = nextFree_;
    nextFree_ += elementSize_;
    return element;
}

void ElementPool::Release(void* element) {
    assert(element != nullptr);
    *static_cast<void**>(element) = freeList_;
    freeList_ = element;
}

} // namespace vex
