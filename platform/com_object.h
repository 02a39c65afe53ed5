// Objects of the object model: a class implements its interfaces and a
// GetInterface table; ComObject<T> adds the counted IUnknown, either on its
// own or aggregated inside an outer object. Aggregated, the interfaces'
// QueryInterface/AddRef/Release delegate to the outer object, and the outer
// object holds the inner (non-delegating) unknown, the only one that owns the
// inner object's count.
#pragma once

#include <new>

#include "platform/com_base.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

// The module's count of living objects and server locks (DllCanUnloadNow).
void LockModule();
void UnlockModule();
LONG ModuleLockCount();

// ---- Interface tables -------------------------------------------------------------
// InterfaceEntry<Itf, Via>: answer Itf's identifier with the Itf inside the
// object's base Via (give Via when Itf is reached through several bases, e.g.
// IDispatch through a dual interface).
template <class Itf, class Via = Itf>
struct InterfaceEntry {
    template <class Self>
    static void* Match(Self* self, REFIID iid) {
        return iid == Itf::kIid ? static_cast<Itf*>(static_cast<Via*>(self)) : nullptr;
    }
};

// The first entry that answers iid, or null.
template <class... Entries, class Self>
void* FindInterface(Self* self, REFIID iid) {
    void* found = nullptr;
    ((found = found ? found : Entries::Match(self, iid)), ...);
    return found;
}

// ---- The implementation side ---------------------------------------------------------
// Base of every implementation class. The class answers its interfaces in
// GetInterface (IUnknown is answered for it) and may do work that can fail in
// FinalConstruct and cleanup that must still reach its interfaces in
// FinalRelease.
class ComObjectRoot {
public:
    ComObjectRoot() = default;
    ComObjectRoot(const ComObjectRoot&) = delete;
    ComObjectRoot& operator=(const ComObjectRoot&) = delete;

    // The interface pointer for iid, without a count, or null.
    virtual void* GetInterface(REFIID iid) = 0;
    virtual HRESULT FinalConstruct() { return S_OK; }
    virtual void FinalRelease() {}

    // The unknown that identifies the object: the outer object's when
    // aggregated, else its own. Not counted.
    IUnknown* GetControllingUnknown() const { return controlling_; }
    bool IsAggregated() const { return aggregated_; }

protected:
    virtual ~ComObjectRoot() = default;

private:
    template <class T, bool kLocks>
    friend class ComObject;
    IUnknown* controlling_ = nullptr;
    bool aggregated_ = false;
};

// The counted object. `ComObject<T>::CreateInstance(outer, iid, &p)` makes one
// and asks it for iid (with an outer object iid must be IUnknown: the inner
// unknown comes back). `Create` makes one with a count of 0. kLocks: whether
// a living object keeps the module loaded (class objects do not).
template <class T, bool kLocks = true>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(IUnknown* outer, Args&&... args) : T(std::forward<Args>(args)...), inner_(this) {
        this->aggregated_ = outer != nullptr;
        this->controlling_ = outer ? outer : static_cast<IUnknown*>(&inner_);
        if (kLocks) LockModule();
    }
    ~ComObject() override {
        if (kLocks) UnlockModule();
    }

    // A new object with a count of 0 after FinalConstruct; null when that
    // fails (the object is then deleted) or memory runs out.
    template <class... Args>
    static ComObject* Create(IUnknown* outer, Args&&... args) {
        ComObject* object = new (std::nothrow) ComObject(outer, std::forward<Args>(args)...);
        if (!object) return nullptr;
        object->inner_.count.Add();  // guards FinalConstruct's own AddRef/Release pairs
        const HRESULT hr = object->FinalConstruct();
        ULONG left = 0;
        object->inner_.count.Drop(&left);
        if (FAILED(hr)) {
            delete object;
            return nullptr;
        }
        return object;
    }

    template <class... Args>
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out, Args&&... args) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        ComObject* object = Create(outer, std::forward<Args>(args)...);
        if (!object) return E_OUTOFMEMORY;
        IUnknown* inner = &object->inner_;
        inner->AddRef();
        const HRESULT hr = inner->QueryInterface(iid, out);
        inner->Release();  // deletes the object when the interface was refused
        return hr;
    }

    // The object's own unknown (what an outer object keeps).
    IUnknown* InnerUnknown() { return &inner_; }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return this->controlling_->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return this->controlling_->AddRef(); }
    ULONG Release() override { return this->controlling_->Release(); }

private:
    struct Inner final : IUnknown {
        explicit Inner(ComObject* o) : owner(o) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            void* found = iid == IID_IUnknown ? static_cast<IUnknown*>(this)
                                              : owner->GetInterface(iid);
            *out = found;
            if (!found) return E_NOINTERFACE;
            // Interfaces other than the inner unknown count through the
            // controlling unknown, as their own AddRef would.
            if (found == static_cast<IUnknown*>(this))
                AddRef();
            else
                owner->controlling_->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return count.Add(); }
        ULONG Release() override {
            ULONG left = 0;
            if (count.Drop(&left)) {
                count.Add();  // FinalRelease may count and release again
                owner->FinalRelease();
                delete owner;
            }
            return left;
        }
        ComObject* owner;
        RefCount count;
    };
    Inner inner_;
};

// Makes an object of class T for a class factory (CreatorFn, com_module.h).
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** out) {
    return ComObject<T>::CreateInstance(outer, iid, out);
}

// A class that refuses aggregation uses this creator.
template <class T>
HRESULT CreateComInstanceNoAggregation(IUnknown* outer, REFIID iid, void** out) {
    if (out) *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComObject<T>::CreateInstance(nullptr, iid, out);
}

}  // namespace platform
}  // namespace vex
