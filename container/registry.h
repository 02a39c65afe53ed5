// Plug registry: tag name -> plug factory, with a default factory for
// names nobody registered. Filled before any read starts and only read
// afterwards, so it needs no lock.
#pragma once

#include "container/plug_factory.h"
#include "runtime/hashmap.h"
#include "runtime/refobj.h"

namespace vex {

class TagObserver;

class PlugRegistry {
public:
    // Empty table; the default factory makes skip plugs.
    PlugRegistry();
    PlugRegistry(const PlugRegistry&) = delete;
    PlugRegistry& operator=(const PlugRegistry&) = delete;

    // Inserts or replaces the factory for name; a replaced factory is released.
    void Register(const char* name, RFIPlugFactory* factory);
    // The plug of the factory registered for name (exact comparison), or null.
    RFIPlug* CreatePlug(const char* name) const;
    int32_t count() const { return factories.count(); }

    HashMap<const char*, RefPtr<RFIPlugFactory>> factories;
    RefPtr<RFIPlugFactory> defaultFactory;
    // Not owned; null when nobody watches the tag reader.
    TagObserver* observer = nullptr;
};

} // namespace vex
