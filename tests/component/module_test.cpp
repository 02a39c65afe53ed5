// The module: registration keys of both classes, the category and the type
// library; and the shared library itself, loaded with dlopen as a host does.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "component/quillframe_dxt.h"
#include "component/registration.h"
#include "component/type_library.h"
#include "platform/com_module.h"
#include "platform/dxtrans.h"
#include "platform/registry.h"

namespace vex {
namespace {

using namespace platform;

// Checks what the module writes to and removes from a registry, and that the built shared library
// offers the same services through its C entry points. The fixture tests drive a Module directly,
// with a path given as plain text and a registry object of their own. The SharedModule tests reach
// the code through dlopen and dlsym, and hand the registry over by an environment variable and a
// file. In both halves a class factory is fetched first and then makes the instance; in the
// second, those objects have to be released before the library is closed.
constexpr const char* kFakeModule = "/opt/quillframe/lib/libquillframe-dxt.so";

std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + GuidToString(clsid); }

// gtest builds a new fixture for each test, so keys written by one test are not there for the
// next. Init must run before the module is asked to register or to hand out class objects.
struct ModuleFixture : ::testing::Test {
    void SetUp() override { module.Init(QuillframeObjectMap(), kFakeModule); }
    void TearDown() override { module.Term(); }
    Module module;
    Registry registry;
};

TEST_F(ModuleFixture, RegisteringWritesBothClassesTheCategoryAndTheTypeLibrary) {
    ASSERT_EQ(module.RegisterServer(registry, &QuillframeTypeLib()), S_OK);
    const std::string transform = ClassKey(CLSID_DXTQuillframe);
    const std::string page = ClassKey(CLSID_DXTQuillframeProp);
    struct Value {
        std::string key, name, data;
    };
    // An empty name means the default value of the key. The module path appears as plain data
    // under InprocServer32 and, followed by a comma and 235, under ToolBoxBitmap32.
    const Value values[] = {
        {"DX3DTransform.Tarnwick.Quillframe.1", "", "Quillframe"},
        {"DX3DTransform.Tarnwick.Quillframe.1\\CLSID", "", GuidToString(CLSID_DXTQuillframe)},
        {"DX3DTransform.Tarnwick.Quillframe", "", "Quillframe"},
        {"DX3DTransform.Tarnwick.Quillframe\\CurVer", "", "DX3DTransform.Tarnwick.Quillframe.1"},
        {"DX3DTransform.Tarnwick.Quillframe\\CLSID", "", GuidToString(CLSID_DXTQuillframe)},
        {transform, "", "Quillframe"},
        {transform + "\\ProgID", "", "DX3DTransform.Tarnwick.Quillframe.1"},
        {transform + "\\VersionIndependentProgID", "", "DX3DTransform.Tarnwick.Quillframe"},
        {transform + "\\InprocServer32", "", kFakeModule},
        {transform + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {transform + "\\ToolBoxBitmap32", "", std::string(kFakeModule) + ",235"},
        {"DXPropPage.Tarnwick.Quillframe.1", "", "Quillframe DXT Properties"},
        {"DXPropPage.Tarnwick.Quillframe.1\\CLSID", "", GuidToString(CLSID_DXTQuillframeProp)},
        {"DXPropPage.Tarnwick.Quillframe", "", "Quillframe DXT Properties"},
        {"DXPropPage.Tarnwick.Quillframe\\CurVer", "", "DXPropPage.Tarnwick.Quillframe.1"},
        {page, "", "Quillframe DXT Properties"},
        {page + "\\InprocServer32", "", kFakeModule},
        {page + "\\InprocServer32", "ThreadingModel", "Apartment"},
    };
    for (const Value& v : values) EXPECT_EQ(registry.GetValue(v.key, v.name).value_or("<none>"), v.data) << v.key;
    EXPECT_TRUE(registry.KeyExists(transform + "\\Programmable"));
    EXPECT_TRUE(registry.KeyExists(page + "\\Programmable"));
    // The page is registered with less than the transform: its version-independent name has CurVer
    // but no CLSID subkey, and its class key has neither ProgID nor a toolbox bitmap.
    EXPECT_FALSE(registry.KeyExists("DXPropPage.Tarnwick.Quillframe\\CLSID"));
    EXPECT_FALSE(registry.KeyExists(page + "\\ProgID"));
    EXPECT_FALSE(registry.KeyExists(page + "\\ToolBoxBitmap32"));
    EXPECT_TRUE(registry.KeyExists(transform + "\\Implemented Categories\\" + GuidToString(CATID_DX3DTransform)));
    EXPECT_TRUE(registry.KeyExists("TypeLib\\" + GuidToString(LIBID_DXTQuillframeLib)));
}

TEST_F(ModuleFixture, UnregisteringRemovesTheClassesButKeepsCLSIDAndTheTypeLibrary) {
    // A foreign class sits beside the module's own two, so removing the whole CLSID key instead of
    // the two subkeys would be noticed below.
    registry.SetValue("CLSID\\{00000000-0000-0000-0000-000000000001}", "", "another class");
    ASSERT_EQ(module.RegisterServer(registry, &QuillframeTypeLib()), S_OK);
    ASSERT_EQ(module.UnregisterServer(registry), S_OK);
    for (const char* key : {"DX3DTransform.Tarnwick.Quillframe.1", "DX3DTransform.Tarnwick.Quillframe",
                            "DXPropPage.Tarnwick.Quillframe.1", "DXPropPage.Tarnwick.Quillframe"})
        EXPECT_FALSE(registry.KeyExists(key)) << key;
    EXPECT_FALSE(registry.KeyExists(ClassKey(CLSID_DXTQuillframe)));
    EXPECT_FALSE(registry.KeyExists(ClassKey(CLSID_DXTQuillframeProp)));
    EXPECT_TRUE(registry.KeyExists("CLSID"));
    EXPECT_EQ(registry.GetValue("CLSID\\{00000000-0000-0000-0000-000000000001}").value_or(""), "another class");
    EXPECT_TRUE(registry.KeyExists("TypeLib\\" + GuidToString(LIBID_DXTQuillframeLib)));
    // Unregistering twice is still S_OK.
    EXPECT_EQ(module.UnregisterServer(registry), S_OK);
}

TEST_F(ModuleFixture, ClassObjectsOfBothClassesAndNoOther) {
    for (const CLSID& clsid : {CLSID_DXTQuillframe, CLSID_DXTQuillframeProp}) {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(module.GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
                  S_OK);
        // Declared after the factory, so it is released first; both are gone at the end of each
        // turn, before TearDown calls Term.
        ComPtr<IUnknown> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.ReleaseAndGetAddressOf())),
                  S_OK);
    }
    void* none = nullptr;
    // GUID_NULL belongs to neither class, so the lookup fails with the standard code for an
    // unknown class.
    EXPECT_EQ(module.GetClassObject(GUID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
}

// ---- The shared library

class LoadedModule {
public:
    // RTLD_NOW resolves the symbols while loading, so an unresolved function fails here and not at
    // its first call. RTLD_LOCAL keeps the library's symbols out of later lookups by other
    // libraries. On failure the handle is null, which the tests assert on before using it.
    LoadedModule() : handle_(dlopen(QF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule() {
        if (handle_) dlclose(handle_);
    }
    // Fn may be a function pointer type or plain void*. The result is null both for a failed load
    // and for a name that dlsym cannot find, so a hidden symbol can be tested like a missing one.
    template <class Fn>
    Fn Get(const char* name) const {
        return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
    }
    void* handle() const { return handle_; }

private:
    void* handle_;
};

TEST(SharedModule, ExportsTheFourEntryPointsAndHidesTheRest) {
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    EXPECT_NE(module.Get<DllGetClassObjectFn>(kDllGetClassObjectName), nullptr);
    EXPECT_NE(module.Get<DllCanUnloadNowFn>(kDllCanUnloadNowName), nullptr);
    EXPECT_NE(module.Get<DllRegisterServerFn>(kDllRegisterServerName), nullptr);
    EXPECT_NE(module.Get<DllUnregisterServerFn>(kDllUnregisterServerName), nullptr);
    EXPECT_EQ(module.Get<void*>("_ZN3vex16QuillframeModuleEv"), nullptr);  // vex::QuillframeModule()
}

TEST(SharedModule, MakesATransformAndStaysLoadedWhileItLives) {
    // Declared before the COM pointers, so it is destroyed after them even when an assertion
    // leaves the test early. Their Release calls run code inside the library, which must still be
    // mapped then.
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    auto getClassObject = module.Get<DllGetClassObjectFn>(kDllGetClassObjectName);
    auto canUnload = module.Get<DllCanUnloadNowFn>(kDllCanUnloadNowName);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_DXTQuillframe, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IDXTQuillframe> transform;
    ASSERT_EQ(factory->CreateInstance(nullptr, IDXTQuillframe::kIid,
                                      reinterpret_cast<void**>(transform.ReleaseAndGetAddressOf())),
              S_OK);
    // The factory and the transform are both alive here, so the library has to refuse unloading;
    // it agrees once both pointers have been reset.
    EXPECT_EQ(canUnload(), S_FALSE);
    float quality = 0;
    EXPECT_EQ(transform->get_DXTquality(&quality), S_OK);
    EXPECT_EQ(quality, 1.0f);
    transform.Reset();
    factory.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST(SharedModule, RegistersItsOwnPathInTheRegistryFileTheHostNames) {
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qf-registry-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/registry";
    const char* before = std::getenv(kRegistryPathVariable);
    // The text is copied because setenv may invalidate the pointer from getenv. From then on the
    // pointer serves just as a mark that the variable was set.
    const std::string saved = before ? before : "";
    setenv(kRegistryPathVariable, file.c_str(), 1);
    EXPECT_EQ(module.Get<DllRegisterServerFn>(kDllRegisterServerName)(), S_OK);
    Registry registry;
    ASSERT_EQ(registry.LoadFile(file), S_OK);
    char real[4096];
    // The module registers its resolved path, so the expected text must have symbolic links and
    // relative parts removed as well.
    ASSERT_NE(realpath(QF_MODULE_PATH, real), nullptr);
    EXPECT_EQ(registry.GetValue(ClassKey(CLSID_DXTQuillframe) + "\\InprocServer32").value_or(""), real);
    EXPECT_EQ(module.Get<DllUnregisterServerFn>(kDllUnregisterServerName)(), S_OK);
    // Loading into the same object again must replace its old content; if it merged, the class key
    // from the first load would still be found.
    ASSERT_EQ(registry.LoadFile(file), S_OK);
    EXPECT_FALSE(registry.KeyExists(ClassKey(CLSID_DXTQuillframe)));
    if (before)
        setenv(kRegistryPathVariable, saved.c_str(), 1);
    else
        unsetenv(kRegistryPathVariable);
    // rmdir removes empty directories only, so the file has to go first.
    std::remove(file.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace vex
