// Reference-counted base object, counted pointer and owning pointer.
#pragma once

#include <atomic>
#include <cstdint>

namespace vex {

class refobj {
public:
    refobj() : refs_(0) {}
    refobj(const refobj&) : refs_(0) {}
    refobj& operator=(const refobj&) { return *this; }
    virtual ~refobj() = default;

    // Deletes the object; called by Release when the count reaches zero.
    virtual void Destroy() { delete this; }

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) Destroy();
    }
    int32_t refs() const { return refs_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> refs_;
};

// Counted pointer to a refobj-derived object (or null).
template <class T>
class RefPtr {
public:
    RefPtr() : ptr_(nullptr) {}
    RefPtr(T* p) : ptr_(p) { if (ptr_) ptr_->AddRef(); }
    RefPtr(const RefPtr& other) : RefPtr(other.ptr_) {}
    template <class U>
    RefPtr(const RefPtr<U>& other) : RefPtr(other.get()) {}
    RefPtr(RefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ~RefPtr() { if (ptr_) ptr_->Release(); }

    RefPtr& operator=(T* p) {
        if (p == ptr_) return *this;
        // Add the new reference before releasing the old one, so that
        // assigning an object to itself through another pointer is safe.
        if (p) p->AddRef();
        T* old = ptr_;
        ptr_ = p;
        if (old) old->Release();
        return *this;
    }
    RefPtr& operator=(const RefPtr& other) { return *this = other.ptr_; }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            T* old = ptr_;
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
            if (old) old->Release();
        }
        return *this;
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_;
};

// Pointer with an ownership flag: deletes its object when owned.
template <class T>
class OwnPtr {
public:
    OwnPtr() : ptr_(nullptr), owned_(false) {}
    explicit OwnPtr(T* p) : ptr_(p), owned_(p != nullptr) {}
    OwnPtr(T* p, bool owned) : ptr_(p), owned_(owned && p != nullptr) {}
    OwnPtr(const OwnPtr&) = delete;
    OwnPtr(OwnPtr&& other) noexcept : ptr_(other.ptr_), owned_(other.owned_) { other.owned_ = false; }
    ~OwnPtr() { if (owned_) delete ptr_; }

    OwnPtr& operator=(T* p) { Set(p, p != nullptr); return *this; }
    OwnPtr& operator=(const OwnPtr&) = delete;
    // Transfer: takes the pointer and the flag and clears the source's flag.
    OwnPtr& operator=(OwnPtr&& other) noexcept {
        if (this != &other) {
            Set(other.ptr_, other.owned_);
            other.owned_ = false;
        }
        return *this;
    }
    // Borrows p without taking ownership.
    void Borrow(T* p) { Set(p, false); }
    // Gives up ownership and returns the pointer.
    T* Detach() { owned_ = false; T* p = ptr_; ptr_ = nullptr; return p; }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    bool owned() const { return owned_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    void Set(T* p, bool owned) {
        if (p != ptr_ && owned_) delete ptr_;
        ptr_ = p;
        owned_ = owned && p != nullptr;
    }

    T* ptr_;
    bool owned_;
};

} // namespace vex
