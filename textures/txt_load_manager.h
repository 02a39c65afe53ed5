// Decodes the pictures of a streamed file's texture plugs over time, on the
// display side: each Step gives every waiting texture one decoding step,
// cheapest first (least decoding time spent so far), so that one large
// picture does not hold back the others.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/refobj.h"
#include "runtime/thread.h"
#include "textures/vtxt_plug.h"

namespace vex {

class RFTxtLoadManager {
public:
    // Lets the owner bound the decoding work of a Step.
    struct TxtLoadHook {
        // Asked once at the start of a Step.
        virtual bool MayStart() { return true; }
        // Asked before every decoding step.
        virtual bool MayContinue() { return true; }
        virtual ~TxtLoadHook() = default;
    };

    static constexpr int32_t kInitialQueueCapacity = 10;

    RFTxtLoadManager();
    RFTxtLoadManager(const RFTxtLoadManager&) = delete;
    RFTxtLoadManager& operator=(const RFTxtLoadManager&) = delete;
    virtual ~RFTxtLoadManager();

    // Hands a texture plug over; each texture is managed once.
    void Add(RFIVtxtPlug* plug);
    // One decoding step for every waiting texture, cheapest first. A
    // texture leaves the queue after the first step that starts with all
    // of its bytes received, or whose decoding raised an error.
    void Step();
    // Textures still wait for decoding.
    bool Pending() const { return queue.count() > 0; }
    // Installs a hook (the default one for null); an owned hook is deleted
    // by the manager.
    void SetHook(TxtLoadHook* newHook, bool owned);

protected:
    // Seconds on the manager's clock; the measure of decoding time.
    virtual double Now() const { return clock.Now(); }

private:
    struct Entry {
        float key;          // seconds of decoding spent so far
        int32_t position;   // index in the queue, -1 when not queued
        RefPtr<RFIVtxtPlug> plug;
    };

    bool DecodeOne(Entry* entry);
    void Requeue();
    void Insert(Entry* entry, float key);
    Entry* TakeMin();
    void MoveUp(int32_t i);
    void MoveDown(int32_t i);
    void Place(Entry* entry, int32_t i);

    Array<Entry*> again;    // entries of the running Step to queue again
    Array<Entry*> entries;  // owned, addressed by texture index
    Clock clock;
    TxtLoadHook defaultHook;
    Array<Entry*> queue;    // binary min-heap by key
    TxtLoadHook* hook;
    bool ownsHook = false;
};

} // namespace vex
