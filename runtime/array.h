// Growable array of plain values. Elements move by byte-wise reallocation,
// so only trivially copyable records are stored. capacity 0 with data set
// means the array borrows memory it does not own.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/memory.h"

namespace vex {

template <class T>
class Array {
    static_assert(std::is_trivially_copyable<T>::value, "Array holds plain records only");

public:
    Array() : data_(nullptr), count_(0), capacity_(0) {}
    Array(const Array& other) : Array() { CopyFrom(other.data_, other.count_); }
    Array(Array&& other) noexcept : data_(other.data_), count_(other.count_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.count_ = other.capacity_ = 0;
    }
    ~Array() { Release(); }

    Array& operator=(const Array& other) {
        if (this != &other) CopyFrom(other.data_, other.count_);
        return *this;
    }
    Array& operator=(Array&& other) noexcept {
        if (this != &other) {
            Release();
            data_ = other.data_;
            count_ = other.count_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.count_ = other.capacity_ = 0;
        }
        return *this;
    }

    // Grows geometrically: max(2 × capacity, n).
    void Reserve(int32_t n) {
        if (n > capacity_) {
            int32_t doubled = capacity_ > INT32_MAX / 2 ? INT32_MAX : 2 * capacity_;
            Reallocate(doubled > n ? doubled : n);
        }
    }
    // Sets the capacity exactly.
    void Resize(int32_t n) {
        if (n != capacity_) {
            Reallocate(n);
            if (count_ > capacity_) count_ = capacity_;
        }
    }
    void SetCount(int32_t n) {
        assert(n >= 0);
        if (n > count_ && n > capacity_) Resize(n);
        count_ = n;
    }
    void Append(const T& x) {
        if (count_ == capacity_ || borrowed()) Reserve(count_ + 1);
        data_[count_++] = x;
    }
    // Copies n elements into owned storage.
    void CopyFrom(const T* source, int32_t n) {
        if (borrowed()) { data_ = nullptr; capacity_ = 0; }
        count_ = 0;
        SetCount(n);
        if (n > 0) std::memcpy(data_, source, sizeof(T) * static_cast<size_t>(n));
    }
    // Borrows n elements of the caller's memory (capacity 0).
    void Borrow(T* source, int32_t n) {
        Release();
        data_ = source;
        count_ = n;
        capacity_ = 0;
    }
    // Frees owned storage (or forgets borrowed memory) and empties the array.
    void Release() {
        if (!borrowed()) Free(data_);
        data_ = nullptr;
        count_ = capacity_ = 0;
    }

    T& operator[](int32_t i) { assert(i >= 0 && i < count_); return data_[i]; }
    const T& operator[](int32_t i) const { assert(i >= 0 && i < count_); return data_[i]; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    int32_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    bool borrowed() const { return capacity_ == 0 && data_ != nullptr; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }

private:
    void Reallocate(int32_t n) {
        assert(n >= 0);
        if (borrowed()) {
            // Growing borrowed memory copies it into storage of our own.
            T* owned = static_cast<T*>(Alloc(sizeof(T) * static_cast<size_t>(n)));
            int32_t keep = count_ < n ? count_ : n;
            if (keep > 0) std::memcpy(owned, data_, sizeof(T) * static_cast<size_t>(keep));
            data_ = owned;
        } else {
            data_ = static_cast<T*>(Realloc(data_, sizeof(T) * static_cast<size_t>(n)));
        }
        capacity_ = n;
    }

    T* data_;
    int32_t count_;
    int32_t capacity_;
};

} // namespace vex
