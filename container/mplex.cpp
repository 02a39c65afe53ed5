#include "container/mplex.h"

#include <cassert>
#include <cstring>

namespace vex {

namespace {
// Removes entry i of an array, the later entries moving down one place.
template <class T>
void RemoveAt(Array<T>& array, int32_t i) {
    assert(i >= 0 && i < array.count());
    int32_t later = array.count() - i - 1;
    if (later > 0) std::memmove(&array[i], &array[i] + 1, sizeof(T) * static_cast<size_t>(later));
    array.SetCount(array.count() - 1);
}
} // namespace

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
    // Removing the context that is complete leaves current on the next one.
    if (contexts[current]->Remaining() == 0) RemoveAt(contexts, current);
    else ++current;
    if (current == contexts.count()) current = 0;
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

} // namespace vex
