/*
 * Keeps textures in a table indexed by number and creates an empty one when a number is first
 * asked for. The table holds uncounted pointers, so a dying texture takes itself out through
 * Forget, which checks that the slot really holds it. Numbers of empty slots are kept in
 * freeNumbers, and the code here changes both arrays under tableLock. Accessors add their file's
 * base before asking the table.
 */
#include "textures/txt_cache.h"

#include <cassert>
#include <cstring>

#include "textures/txt_info.h"

namespace vex {

TxtCache::~TxtCache() { TxtCache::Clear(); }

int32_t TxtCache::SlotCount() {
    CritGuard guard(tableLock);
    return slots.count();
}

TxtInfo* TxtCache::GetOrCreate(int32_t n) {
    if (n < 0 || n >= kMaxTextures) return nullptr;
    CritGuard guard(tableLock);
    MakeSlot(n);
    if (slots[n] == nullptr) {
        auto* txt = new TxtInfo();
        txt->powerOfTwo = newPowerOfTwo;
        txt->square = newSquare;
        txt->index = n;
        txt->SetCache(this);
        slots[n] = txt;
    }
    return slots[n];
}

// Makes slot n exist and takes its number off the free numbers; new slots
// below n become free numbers.
void TxtCache::MakeSlot(int32_t n) {
    const int32_t count = slots.count();
    // With 2 slots and n = 5, slots 2 to 5 appear and 2, 3 and 4 become free numbers, so room for
    // 5 - 2 = 3 more is enough.
    if (n >= count) {
        slots.Reserve(n + 1);
        freeNumbers.Reserve(freeNumbers.count() + n - count);
        slots.SetCount(n + 1);
        for (int32_t i = count; i <= n; ++i) {
            slots[i] = nullptr;
            if (i < n) freeNumbers.Append(i);
        }
    } else if (slots[n] == nullptr) {
        RemoveFreeNumber(n);
    }
}

void TxtCache::RemoveFreeNumber(int32_t n) {
    for (int32_t i = 0; i < freeNumbers.count(); ++i) {
        if (freeNumbers[i] != n) continue;
        int32_t* at = freeNumbers.data() + i;
        std::memmove(at, at + 1, sizeof(int32_t) * static_cast<size_t>(freeNumbers.count() - i - 1));
        freeNumbers.SetCount(freeNumbers.count() - 1);
        return;
    }
}

void TxtCache::Forget(TxtInfo* txt) {
    CritGuard guard(tableLock);
    if (txt->cache != this || txt->index < 0 || txt->index >= slots.count()) return;
    // Only the texture that holds the slot gives it up.
    if (slots[txt->index] != txt) return;
    slots[txt->index] = nullptr;
    freeNumbers.Append(txt->index);
}

void TxtCache::Changed(TxtInfo* txt) {}

void TxtCache::Clear() {
    CritGuard guard(tableLock);
    for (int32_t i = 0; i < slots.count(); ++i) {
        TxtInfo* txt = slots[i];
        if (txt == nullptr) continue;
        // Detaching calls Forget, which enters tableLock again on this thread, so the lock has to
        // be re-entrant. With cache now null, the delete below does not call back into this table.
        txt->SetCache(nullptr);
        slots[i] = nullptr;
        // A texture nobody ever took a reference to could never be released.
        if (txt->refs() == 0) delete txt;
    }
    slots.Release();
    freeNumbers.Release();
}

TxtCacheAccess::TxtCacheAccess(TxtCache* cache_) : cache(cache_), base(cache_->SlotCount()) { assert(cache_ != nullptr); }

TxtInfo* TxtCacheAccess::Get(int32_t n) {
    CritGuard guard(lock);
    // Added in 64 bits, since base plus a large n could overflow 32 bits before the range test.
    const int64_t number = static_cast<int64_t>(base) + n;
    if (n < 0 || number > INT32_MAX) return nullptr;
    return cache->GetOrCreate(static_cast<int32_t>(number));
}

} // namespace vex
