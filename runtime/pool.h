// Fixed-size element pool for linked structures. Blocks are returned to the
// heap only when the pool is destroyed; freed elements are recycled.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vex {

class ElementPool {
public:
    ElementPool(size_t elementSize, int32_t perBlock);
    ElementPool(const ElementPool&) = delete;
    ElementPool& operator=(const ElementPool&) = delete;
    ~ElementPool();

    void* Allocate();
    void Release(void* element);

    size_t elementSize() const { return elementSize_; }
    int32_t perBlock() const { return perBlock_; }

private:
    // Each element and the block header must hold a link pointer, so the
    // element size is rounded up to the pointer alignment of this build.
    static constexpr size_t kGranule = sizeof(void*);

    size_t elementSize_;
    int32_t perBlock_;
    void* blocks_;      // first word of each block links to the next block
    void* freeList_;    // first word of each free element links to the next
    char* lastElement_; // last element of the current block
    char* nextFree_;    // next never-used element of the current block
};

} // namespace vex
