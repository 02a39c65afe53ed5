/*
 * Shares decoding time among textures through a min-heap keyed by the seconds each has used. Add
 * files a plug under its texture's index and queues it at key 0. Step takes entries out cheapest
 * first, runs one decoding step on each and collects the unfinished ones in again, which returns
 * to the heap at the end. Entries stay in the entries table after leaving the queue, and that
 * keeps a texture from being added twice.
 */
#include "textures/txt_load_manager.h"

#include <cassert>

#include "runtime/errors.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace vex {

RFTxtLoadManager::RFTxtLoadManager() : hook(&defaultHook) { queue.Reserve(kInitialQueueCapacity); }

RFTxtLoadManager::~RFTxtLoadManager() {
    for (Entry* entry : entries) delete entry;
    if (ownsHook) delete hook;
}

void RFTxtLoadManager::SetHook(TxtLoadHook* newHook, bool owned) {
    // Passing the hook already installed must not delete it, as it stays in use.
    if (ownsHook && hook != newHook) delete hook;
    hook = newHook != nullptr ? newHook : &defaultHook;
    ownsHook = owned && newHook != nullptr;
}

void RFTxtLoadManager::Add(RFIVtxtPlug* plug) {
    TxtInfo* txt = plug->Texture();
    if (txt == nullptr) return;
    const int32_t n = txt->index;
    // Indices come from the cache, which numbers below kMaxTextures.
    if (n < 0 || n >= TxtCache::kMaxTextures) return;
    if (n < entries.count() && entries[n] != nullptr) return;
    const int32_t count = entries.count();
    if (n >= count) {
        entries.SetCount(n + 1);
        for (int32_t i = count; i <= n; ++i) entries[i] = nullptr;
    }
    auto* entry = new Entry{0.0f, -1, RefPtr<RFIVtxtPlug>(plug)};
    entries[n] = entry;
    Insert(entry, 0.0f);
}

void RFTxtLoadManager::Step() {
    if (!hook->MayStart()) return;
    again.SetCount(0);
    try {
        while (queue.count() > 0 && hook->MayContinue()) {
            Entry* entry = TakeMin();
            // Asked before decoding: bytes arriving during the step may miss it, so a yes obtained
            // afterwards could drop the texture with part of its picture undecoded.
            const bool complete = entry->plug->IsComplete();
            const double start = Now();
            const bool decoded = DecodeOne(entry);
            const float elapsed = static_cast<float>(Now() - start);
            // A texture whose decoding failed, or that had all its bytes,
            // stays out of the queue; it remains in entries, so it is not
            // added again.
            if (!decoded || complete) continue;
            entry->key += elapsed;
            // Held back until the loop ends, since a cheap entry put back at once could return to
            // the top and get several steps in one Step.
            again.Append(entry);
        }
    } catch (...) {
        Requeue();
        throw;
    }
    Requeue();
}

// Decoding errors cost only that texture: the display side goes on.
bool RFTxtLoadManager::DecodeOne(Entry* entry) {
    try {
        entry->plug->DecodeStep();
    } catch (const ErrorX&) {
        return false;
    }
    return true;
}

void RFTxtLoadManager::Requeue() {
    for (Entry* entry : again) Insert(entry, entry->key);
    again.SetCount(0);
}

// ---- Queue: a binary min-heap whose entries know their position ----

void RFTxtLoadManager::Place(Entry* entry, int32_t i) {
    queue[i] = entry;
    entry->position = i;
}

void RFTxtLoadManager::Insert(Entry* entry, float key) {
    assert(entry->position == -1);
    entry->key = key;
    queue.Append(entry);
    entry->position = queue.count() - 1;
    MoveUp(entry->position);
}

RFTxtLoadManager::Entry* RFTxtLoadManager::TakeMin() {
    assert(queue.count() > 0);
    Entry* top = queue[0];
    Entry* last = queue[queue.count() - 1];
    queue.SetCount(queue.count() - 1);
    if (queue.count() > 0) {
        // The last entry fills the hole at the root and sinks from there. When the heap held a
        // single entry, top and last are the same and nothing is left to place.
        Place(last, 0);
        MoveDown(0);
    }
    top->position = -1;
    return top;
}

void RFTxtLoadManager::MoveUp(int32_t i) {
    Entry* entry = queue[i];
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        if (!(entry->key < queue[parent]->key)) break;
        Place(queue[parent], i);
        i = parent;
    }
    Place(entry, i);
}

void RFTxtLoadManager::MoveDown(int32_t i) {
    Entry* entry = queue[i];
    const int32_t count = queue.count();
    for (;;) {
        int32_t child = 2 * i + 1;
        if (child >= count) break;
        // The smaller child has to be the one that rises: with 3 and 2 below 5, moving 3 up would
        // leave it above the 2.
        if (child + 1 < count && queue[child + 1]->key < queue[child]->key) ++child;
        if (!(queue[child]->key < entry->key)) break;
        Place(queue[child], i);
        i = child;
    }
    Place(entry, i);
}

} // namespace vex
