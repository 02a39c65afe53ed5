// The texture cache: a table of textures by number, shared by the streamed
// files of one owner, each of which reaches it through an accessor that
// adds the file's own base number.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/event.h"

namespace vex {

class TxtInfo;

class TxtCache {
public:
    // Texture numbers come from the file; a number this large would only
    // make the table huge, so it names no texture.
    static constexpr int32_t kMaxTextures = 1 << 16;

    TxtCache() = default;
    TxtCache(const TxtCache&) = delete;
    TxtCache& operator=(const TxtCache&) = delete;
    // Clears the table. A derived cache whose Clear does more must call it
    // in its own destructor.
    virtual ~TxtCache();

    // The texture numbered n, created empty when there is none; null for
    // negative numbers and numbers of kMaxTextures and above.
    TxtInfo* GetOrCreate(int32_t n);
    // Txt leaves its slot, which becomes a free number.
    virtual void Forget(TxtInfo* txt);
    // Txt's pixels changed; nothing to do in the base cache.
    virtual void Changed(TxtInfo* txt);
    // Detaches every texture and empties the table; textures that
    // nothing references are deleted. Runs when no other thread uses the cache.
    virtual void Clear();

    // The number of slots (taken under the table's lock).
    int32_t SlotCount();

    Array<TxtInfo*> slots;        // not counted; null where no texture exists
    Array<int32_t> freeNumbers;   // slot numbers below the count that hold no texture
    bool newPowerOfTwo = false;   // given to the textures the cache creates
    bool newSquare = false;

protected:
    // Guards slots and freeNumbers. The accessors' locks order a whole
    // frame against the parse threads of one file; this one also keeps the
    // table whole when several files share the cache, or when a texture
    // dies on one thread while another creates one.
    CriticalSection tableLock;

private:
    void MakeSlot(int32_t n);
    void RemoveFreeNumber(int32_t n);
};

// A streamed file's way into a cache: numbers are offset by the slot count
// the cache had when the accessor was made, so files sharing the cache do
// not collide, and lock is held by the display side for a whole frame.
class TxtCacheAccess {
public:
    explicit TxtCacheAccess(TxtCache* cache);
    TxtCacheAccess(const TxtCacheAccess&) = delete;
    TxtCacheAccess& operator=(const TxtCacheAccess&) = delete;

    // The texture numbered base + n (created when missing), or null.
    TxtInfo* Get(int32_t n);
    void Lock() { lock.Enter(); }
    void Unlock() { lock.Leave(); }

    CriticalSection lock;
    TxtCache* cache;  // not owned
    int32_t base;
};

} // namespace vex
