/*
 * Hands out class objects for the classes in an object map and registers or unregisters those
 * classes. GetClassObject finds the entry and wraps its creator in a ClassFactory, whose
 * CreateInstance calls that creator. Init supplies the map and path that the other Module methods
 * use, so it comes first. Registration works on a Registry in memory; the overloads without one
 * load the registry file, run the same work and save the result.
 */
#include "platform/com_module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace vex {
namespace platform {

namespace {

class ClassFactory : public ComObjectRoot, public IClassFactory {
public:
    explicit ClassFactory(CreatorFn create) : create_(create) {}

    void* GetInterface(REFIID iid) override {
        // IUnknown needs no entry, because ComObject's inner unknown answers it before asking
        // here.
        return FindInterface<InterfaceEntry<IClassFactory>>(this, iid);
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // An outer object must ask for IUnknown, since it has to receive the inner, non-delegating
        // unknown.
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return create_(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }

private:
    CreatorFn create_;
};

HRESULT RegisterEntry(Registry& registry, const Registrar& registrar, const ObjectMapEntry& entry) {
    HRESULT hr = S_OK;
    // An entry without a script keeps S_OK and still gets its categories.
    if (entry.script) hr = registrar.Register(registry, *entry.script);
    if (FAILED(hr)) return hr;
    // A category that cannot be written is not reported.
    for (const GUID& category : entry.implementedCategories)
        RegisterImplementedCategory(registry, entry.clsid, category);
    return hr;
}

}  // namespace

HRESULT CreateClassFactory(CreatorFn create, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!create) return E_INVALIDARG;
    // The false argument keeps the factory out of the module lock count, so CanUnloadNow can
    // return S_OK while a caller still holds one.
    return ComObject<ClassFactory, false>::CreateInstance(nullptr, iid, object, create);
}

void Module::Init(std::vector<ObjectMapEntry> map, std::string modulePath) {
    map_ = std::move(map);
    modulePath_ = std::move(modulePath);
    // Lets a module that went through Term hand out class objects again.
    ended_ = false;
}

HRESULT Module::GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (ended_) return CLASS_E_CLASSNOTAVAILABLE;
    // Each call makes a new factory; if a class id appears twice, the first entry wins.
    for (const ObjectMapEntry& entry : map_)
        if (entry.clsid == clsid) return CreateClassFactory(entry.create, iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT Module::CanUnloadNow() const { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT Module::RegisterServer(Registry& registry, const TypeLibDesc* typeLib) const {
    Registrar registrar;
    registrar.AddReplacement("MODULE", modulePath_);
    HRESULT hr = S_OK;
    for (const ObjectMapEntry& entry : map_) {
        hr = RegisterEntry(registry, registrar, entry);
        // Classes registered before the failing one stay in the registry, and the type library is
        // not reached.
        if (FAILED(hr)) return hr;
    }
    if (typeLib) hr = RegisterTypeLib(registry, *typeLib, modulePath_);
    return hr;
}

HRESULT Module::UnregisterServer(Registry& registry) const {
    Registrar registrar;
    registrar.AddReplacement("MODULE", modulePath_);
    for (const ObjectMapEntry& entry : map_) {
        // Categories go before the script, the reverse of the order in RegisterEntry.
        for (const GUID& category : entry.implementedCategories)
            UnregisterImplementedCategory(registry, entry.clsid, category);
        if (entry.script) registrar.Unregister(registry, *entry.script);
    }
    return S_OK;
}

namespace {

// Loads the registry file, applies `change` and writes back what it did, even
// when it failed part way (as a registry written key by key would keep it).
template <class Change>
HRESULT ChangeRegistryFile(Change&& change) {
    const std::string path = RegistryPath();
    // Lives until the function returns, so it spans the load, the change and the save.
    RegistryFileLock lock(path);
    Registry registry;
    const HRESULT loaded = registry.LoadFile(path);
    if (FAILED(loaded)) return loaded;
    const HRESULT hr = change(registry);
    const HRESULT saved = registry.SaveFile(path);
    // A failed save outranks the result of the change, since nothing the change did was then
    // stored.
    return FAILED(saved) ? saved : hr;
}

}  // namespace

HRESULT Module::RegisterServer(const TypeLibDesc* typeLib) const {
    // Passing r selects the overload that works in memory, so this does not call itself.
    return ChangeRegistryFile([&](Registry& r) { return RegisterServer(r, typeLib); });
}

HRESULT Module::UnregisterServer() const {
    return ChangeRegistryFile([&](Registry& r) { return UnregisterServer(r); });
}

std::string ModuleFileName(const void* address) {
    Dl_info info{};
    // dladdr returns zero on failure, unlike most POSIX calls.
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return std::string();
    char resolved[PATH_MAX];
    // If the path cannot be resolved, the name the loader reported is returned as it stands.
    if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
    return resolved;
}

}  // namespace platform
}  // namespace vex
