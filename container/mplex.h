// Multiplexers: the schedule by which the slices of a multiplexed group's
// sub-streams follow each other. The group asks CurrentContext() which
// sub-stream the next slice belongs to, delivers min(Remaining(), chunk
// size) bytes to it and calls Advance(); a sub-stream leaves the schedule
// right after its last slice. The contexts belong to the group.
#pragma once

#include <cstdint>

#include "container/par_context.h"
#include "runtime/array.h"

namespace vex {

class RFMplex {
public:
    RFMplex() = default;
    RFMplex(const RFMplex&) = delete;
    RFMplex& operator=(const RFMplex&) = delete;
    virtual ~RFMplex() = default;

    // The context joins the schedule.
    virtual void AddContext(RFParContext* context) = 0;
    // The context that receives the next slice.
    virtual RFParContext* CurrentContext() = 0;
    // No context left.
    virtual bool IsDone() = 0;
    // Called after every slice.
    virtual void Advance() = 0;
};

// Mode 1, round robin: every context in turn receives one slice, in file
// order. A round compacts the array as it goes: the contexts served in it
// that still have bytes move down to the front, those that are complete are
// dropped, and the array shrinks when the round ends. Removing a context so
// costs nothing, where moving the later entries down for each would make a
// group of many small sub-streams take quadratic time.
class RFMplexNonStretch : public RFMplex {
public:
    void AddContext(RFParContext* context) override;
    RFParContext* CurrentContext() override;
    bool IsDone() override { return contexts.count() == 0; }
    void Advance() override;

    // [0, kept): served this round and kept; [current, count): still to be
    // served this round; the entries between are stale.
    Array<RFParContext*> contexts;
    int32_t current = 0;
    int32_t kept = 0;
};

// Mode 2, one at a time: a sub-stream is delivered whole before the next
// starts, in the order 0, N-1, N-2, ..., 1 (the last entry takes the
// place of the one that is done).
class RFMplexStretch2 : public RFMplex {
public:
    static constexpr int32_t kInitialCapacity = 8;

    RFMplexStretch2();
    ~RFMplexStretch2() override;

    void AddContext(RFParContext* context) override;
    RFParContext* CurrentContext() override;
    bool IsDone() override { return serving.count() == 0; }
    void Advance() override;

    struct Entry {
        RFParContext* context;
    };
    Array<Entry*> entries;  // owned, one per context
    Array<Entry*> serving;  // serving order; the first one is served
};

// The multiplexer of a group mode (group_format::kRoundRobin or
// kOneAtATime), owned by the caller; null for any other mode.
RFMplex* MakeMultiplexer(int32_t mode);

} // namespace vex
