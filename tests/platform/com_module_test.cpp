/*
 * Checks a COM style server module through its whole life: handing out class objects, counting
 * locks, writing its classes to a registry and removing them again. Most tests start from
 * MakeModule, which joins two class ids with their creators and registry scripts. The scripts and
 * the type library are function statics, so the pointers given to the module stay valid.
 * Registration runs against an in-memory Registry, except in one test that goes through the file
 * at the process-wide registry path.
 */
#include "platform/com_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "com_test_objects.h"

namespace vex {
namespace platform {
namespace {

using testing_objects::ISample;
using testing_objects::Sample;

// The scripts below spell these ids out as text, so both forms must change together: 0x0A0A0A0A,
// 1, 1 and eight bytes of 1 become {0A0A0A0A-0001-0001-0101-010101010101}.
constexpr CLSID kFirst = {0x0A0A0A0A, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr CLSID kSecond = {0x0B0B0B0B, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr GUID kCategory = {0x0C0C0C0C, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};

// The CLSID key is shared by all classes, so it carries kRegNoRemove and outlives unregistration.
// %MODULE% is replaced by the path given to Init.
const RegistryScript& FirstScript() {
    static const RegistryScript script = {
        {"First.1", std::string("First"), {}, 0},
        {"CLSID", std::nullopt, {}, kRegNoRemove},
        {"CLSID\\{0A0A0A0A-0001-0001-0101-010101010101}", std::string("First"), {}, kRegReplace},
        {"CLSID\\{0A0A0A0A-0001-0001-0101-010101010101}\\InprocServer32", std::string("%MODULE%"),
         {{"ThreadingModel", "Apartment"}}, 0},
    };
    return script;
}

const RegistryScript& SecondScript() {
    static const RegistryScript script = {
        {"CLSID", std::nullopt, {}, kRegNoRemove},
        {"CLSID\\{0B0B0B0B-0002-0002-0202-020202020202}", std::string("Second"), {}, kRegReplace},
    };
    return script;
}

// %NOPE% is no known placeholder, which makes the script fail when it is run.
const RegistryScript& BrokenScript() {
    static const RegistryScript script = {{"Broken\\%NOPE%", std::nullopt, {}, 0}};
    return script;
}

const TypeLibDesc& Library() {
    static const TypeLibDesc lib{"Lib", kCategory, 1, 0, "Lib 1.0", {}, {testing_objects::SampleType()}};
    return lib;
}

// The parameter swaps only the second class's script, so a broken one is met after the first class
// has been registered.
Module MakeModule(const RegistryScript* second = &SecondScript()) {
    Module module;
    module.Init({{kFirst, &CreateComInstance<Sample>, &FirstScript(), {kCategory}},
                 {kSecond, &CreateComInstanceNoAggregation<Sample>, second, {}}},
                "/opt/q/libmod.so");
    return module;
}

TEST(Module, ClassObjectsMakeInstancesAndLockTheServer) {
    Module module = MakeModule();
    // Other code in the process may hold locks, so the checks compare with this count and do not
    // assume 0.
    const LONG before = ModuleLockCount();
    // Starts as a non-null value to show that a failed call clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(module.GetClassObject(GUID_NULL, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(module.GetClassObject(kFirst, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(ModuleLockCount(), before);  // a class object alone keeps nothing loaded
    EXPECT_EQ(module.CanUnloadNow(), before == 0 ? S_OK : S_FALSE);

    ISample* sample = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, ISample::kIid, reinterpret_cast<void**>(&sample)), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    sample->Release();
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(ModuleLockCount(), before);

    // Aggregation: only IUnknown may be asked for with an outer object.
    bool destroyed = false;
    IUnknown* outer = testing_objects::MakeMortal(&destroyed);
    EXPECT_EQ(factory->CreateInstance(outer, ISample::kIid, &out), CLASS_E_NOAGGREGATION);
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    inner->Release();
    factory->Release();

    // The second class is made with the creator that refuses aggregation, so even a request for
    // IUnknown fails when an outer object is given.
    ASSERT_EQ(module.GetClassObject(kSecond, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    factory->Release();
    outer->Release();
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST(Module, EndedModuleHandsOutNoClassObjects) {
    Module module = MakeModule();
    module.Term();
    module.Term();  // twice is harmless
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(module.GetClassObject(kFirst, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
}

TEST(Module, RegisterAndUnregister) {
    Module module = MakeModule();
    Registry r;
    ASSERT_EQ(module.RegisterServer(r, &Library()), S_OK);
    const std::string first = "CLSID\\{0A0A0A0A-0001-0001-0101-010101010101}";
    EXPECT_EQ(r.GetValue(first + "\\InprocServer32"), "/opt/q/libmod.so");
    // This key comes from the category list given to Init; no script mentions it.
    EXPECT_TRUE(r.KeyExists(first + "\\Implemented Categories\\{0C0C0C0C-0003-0003-0303-030303030303}"));
    EXPECT_TRUE(r.KeyExists("CLSID\\{0B0B0B0B-0002-0002-0202-020202020202}"));
    EXPECT_EQ(r.GetValue("TypeLib\\{0C0C0C0C-0003-0003-0303-030303030303}\\1.0"), "Lib 1.0");

    ASSERT_EQ(module.UnregisterServer(r), S_OK);
    EXPECT_FALSE(r.KeyExists(first));
    EXPECT_FALSE(r.KeyExists("First.1"));
    EXPECT_FALSE(r.KeyExists("CLSID\\{0B0B0B0B-0002-0002-0202-020202020202}"));
    EXPECT_TRUE(r.KeyExists("CLSID"));
    EXPECT_TRUE(r.KeyExists("TypeLib\\{0C0C0C0C-0003-0003-0303-030303030303}\\1.0"));  // stays
    EXPECT_EQ(module.UnregisterServer(r), S_OK);  // again: nothing to do, still S_OK
}

// Registration is not rolled back: what was written before the failure stays, and the steps after
// it are skipped.
TEST(Module, AFailingScriptStopsRegistrationBeforeTheTypeLibrary) {
    Module module = MakeModule(&BrokenScript());
    Registry r;
    EXPECT_EQ(module.RegisterServer(r, &Library()), E_INVALIDARG);
    EXPECT_TRUE(r.KeyExists("First.1"));  // the first class was registered
    EXPECT_FALSE(r.KeyExists("TypeLib"));
}

TEST(Module, RegistersIntoTheRegistryFile) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that overlap from sharing a directory.
    const fs::path dir = fs::path(::testing::TempDir()) / ("qf-module-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // The path is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    const std::string saved = RegistryPath();
    SetRegistryPath((dir / "registry").string());
    Module module = MakeModule();
    ASSERT_EQ(module.RegisterServer(&Library()), S_OK);
    Registry r;
    ASSERT_EQ(r.LoadFile((dir / "registry").string()), S_OK);
    EXPECT_TRUE(r.KeyExists("First.1"));
    ASSERT_EQ(module.UnregisterServer(), S_OK);
    // r is a copy in memory and does not follow the file, so it has to be loaded again to see the
    // removal.
    ASSERT_EQ(r.LoadFile((dir / "registry").string()), S_OK);
    EXPECT_FALSE(r.KeyExists("First.1"));
    SetRegistryPath(saved);
    fs::remove_all(dir);
}

TEST(Module, FileNameOfCodeIsItsRealPath) {
    const std::string path = ModuleFileName(reinterpret_cast<const void*>(&MakeModule));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::exists(path));
    // The function's address lies in the test program itself, so this name must follow the build
    // target if that is renamed.
    EXPECT_EQ(std::filesystem::path(path).filename(), "quillframe-tests-platform");
}

}  // namespace
}  // namespace platform
}  // namespace vex
