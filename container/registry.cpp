#include "container/registry.h"

#include <cassert>

namespace vex {

namespace {
// The registry's table starts at the smallest prime bucket count.
constexpr uint32_t kInitialTableSize = 0;
} // namespace

PlugRegistry::PlugRegistry()
    : factories(kInitialTableSize), defaultFactory(new RFIPlugFactoryTmpl<RFISkipPlug>()) {}

void PlugRegistry::Register(const char* name, RFIPlugFactory* factory) {
    assert(name != nullptr);
    factories.Insert(name, RefPtr<RFIPlugFactory>(factory));
}

RFIPlug* PlugRegistry::CreatePlug(const char* name) const {
    auto* node = factories.Find(name);
    if (!node || !node->value) return nullptr;
    return node->value->Create();
}

} // namespace vex
