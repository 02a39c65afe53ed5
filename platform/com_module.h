// The module object of an in-process server: its object map (class id ->
// creator, registry script, implemented categories), the class objects it
// hands out, its lock count and its registration. The module's exported entry
// points (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer) forward to one Module.
#pragma once

#include <string>
#include <vector>

#include "platform/com_base.h"
#include "platform/com_object.h"
#include "platform/dispatch.h"
#include "platform/ole_interfaces.h"
#include "platform/registry.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

// Makes a new object of a class (CreateComInstance<T> fits).
using CreatorFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

struct ObjectMapEntry {
    CLSID clsid;
    CreatorFn create;
    const RegistryScript* script;            // null: nothing to register
    std::vector<GUID> implementedCategories;  // registered after the script
};

// Signatures of the module's exported entry points, for hosts that load it.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// A class object that makes instances with `create`. LockServer(nonzero)
// adds to the module's lock count and LockServer(0) takes it back; the class
// object itself does not keep the module loaded.
HRESULT CreateClassFactory(CreatorFn create, REFIID iid, void** object);

class Module {
public:
    // `modulePath` is the library's file (what "%MODULE%" becomes).
    void Init(std::vector<ObjectMapEntry> map, std::string modulePath);
    // Hands out no more class objects. Frees nothing (the destructor does),
    // so that it is harmless at process end in whatever order the library's
    // end hooks and static destructors run, and when called twice.
    void Term() { ended_ = true; }

    // The class object of a class in the map, asked for iid;
    // CLASS_E_CLASSNOTAVAILABLE for a class not in the map or after Term.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const;
    // S_OK when no object lives and no lock is held, else S_FALSE.
    HRESULT CanUnloadNow() const;

    // For each class in map order: its script, registering (stop at the first
    // failure), then its implemented categories (failures not reported).
    // When every script succeeded and typeLib is given, the type library is
    // registered. The result is that of the last step performed.
    HRESULT RegisterServer(Registry& registry, const TypeLibDesc* typeLib) const;
    // For each class in map order: its implemented categories removed, then its
    // script unregistering. The type library stays. Always S_OK.
    HRESULT UnregisterServer(Registry& registry) const;

    // The same two on the registry file (RegistryPath()): loaded, changed,
    // written back atomically. A registry file that cannot be read or written
    // gives its error and is left as it was.
    HRESULT RegisterServer(const TypeLibDesc* typeLib) const;
    HRESULT UnregisterServer() const;

    const std::string& ModulePath() const { return modulePath_; }
    const std::vector<ObjectMapEntry>& Map() const { return map_; }

private:
    std::vector<ObjectMapEntry> map_;
    std::string modulePath_;
    bool ended_ = false;
};

// The real path of the shared library (or program) that contains `address`;
// empty when it cannot be found.
std::string ModuleFileName(const void* address);

}  // namespace platform
}  // namespace vex
