#include "container/mplex.h"

#include <cassert>

#include "container/group_shared.h"

namespace vex {

void RFMplexNonStretch::AddContext(RFParContext* context) {
    assert(context != nullptr);
    contexts.Append(context);
}

RFParContext* RFMplexNonStretch::CurrentContext() {
    assert(!IsDone());
    return contexts[current];
}

void RFMplexNonStretch::Advance() {
    if (IsDone()) return;
    RFParContext* served = contexts[current++];
    if (served->Remaining() != 0) contexts[kept++] = served;
    if (current < contexts.count()) return;
    // The round is over: the kept contexts, in file order, start the next.
    contexts.SetCount(kept);
    current = 0;
    kept = 0;
}

RFMplexStretch2::RFMplexStretch2() { serving.Resize(kInitialCapacity); }

RFMplexStretch2::~RFMplexStretch2() {
    for (Entry* entry : entries) delete entry;
}

void RFMplexStretch2::AddContext(RFParContext* context) {
    assert(context != nullptr);
    // The owned list takes the entry's place first, so that nothing leaks
    // when an allocation fails on the way.
    entries.Append(nullptr);
    Entry* entry = new Entry{context};
    entries[entries.count() - 1] = entry;
    serving.Append(entry);
}

RFParContext* RFMplexStretch2::CurrentContext() {
    assert(!IsDone());
    return serving[0]->context;
}

void RFMplexStretch2::Advance() {
    if (IsDone()) return;
    if (serving[0]->context->Remaining() != 0) return;
    serving[0] = serving[serving.count() - 1];
    serving.SetCount(serving.count() - 1);
}

RFMplex* MakeMultiplexer(int32_t mode) {
    switch (mode) {
    case group_format::kRoundRobin: return new RFMplexNonStretch();
    case group_format::kOneAtATime: return new RFMplexStretch2();
    default: return nullptr;
    }
}

} // namespace vex
