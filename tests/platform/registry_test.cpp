/*
 * Checks an in-memory tree of keys and named string values, its text form, its loading and saving
 * on disk, and the registration code built on top: scripts, COM categories and type libraries.
 * Tests without the fixture work on local Registry objects and touch no file. The fixture tests
 * get a folder path of their own, and one of them also changes the process-wide registry path and
 * environment, so the order of its steps matters. Results are read back through GetValue,
 * KeyExists and ToText, and failed calls are also checked for what they leave behind.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dispatch.h"

namespace vex {
namespace platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class RegistryFileTest : public ::testing::Test {
protected:
    // The process id and the test name together keep parallel runs of this program, and the tests
    // within one run, out of each other's folders.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) /
               ("qf-registry-" + std::to_string(getpid()) + "-" + info->name());
        // Clears what an earlier run with the same process id may have left. The folder itself is
        // not created here, so a test starts with a path that does not exist.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an
    // empty string, which then fails the comparison in the caller.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The folders come first because a stream does not create them. The temporary stream is closed
    // at the end of its statement, so the text is on disk when this returns.
    static void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path dir_;
};

TEST(Registry, KeysAndValues) {
    Registry r;
    EXPECT_TRUE(r.Empty());
    // The empty value name stands for the key's default value, which is also what GetValue reads
    // when no name is passed.
    ASSERT_EQ(r.SetValue("CLSID\\{A}\\InprocServer32", "", "/lib/x.so"), S_OK);
    ASSERT_EQ(r.SetValue("CLSID\\{A}\\InprocServer32", "ThreadingModel", "Apartment"), S_OK);
    EXPECT_TRUE(r.KeyExists("CLSID\\{A}"));       // parents made
    EXPECT_TRUE(r.KeyExists("clsid\\{a}\\inprocserver32"));  // case does not matter
    EXPECT_EQ(r.GetValue("CLSID\\{A}\\InprocServer32"), "/lib/x.so");
    EXPECT_EQ(r.GetValue("CLSID\\{A}\\InprocServer32", "threadingmodel"), "Apartment");
    // GetValue reports absence apart from an empty text. A key without a default value and a
    // missing key look the same to the caller.
    EXPECT_FALSE(r.GetValue("CLSID\\{A}"));  // a key without a default value
    EXPECT_FALSE(r.GetValue("CLSID\\{B}"));
    // SubKeys gives the names directly below a key, not full paths and not deeper levels, so
    // InprocServer32 is not in the list.
    EXPECT_EQ(r.SubKeys("CLSID"), std::vector<std::string>{"{A}"});

    r.CreateKey("clsid\\{B}");  // goes under the existing "CLSID"
    EXPECT_EQ(r.SubKeys("CLSID").size(), 2u);
    // The spelling that created a key stays: asking for "clsid" neither renamed "CLSID" nor added
    // a second root. Parents are listed ahead of their children.
    EXPECT_EQ(r.AllKeys(), (std::vector<std::string>{"CLSID", "CLSID\\{A}",
                                                    "CLSID\\{A}\\InprocServer32", "CLSID\\{B}"}));

    EXPECT_EQ(r.DeleteKey("CLSID\\{A}"), S_OK);  // with what lies below
    EXPECT_FALSE(r.KeyExists("CLSID\\{A}\\InprocServer32"));
    // Deleting something that is already gone gives S_FALSE, which SUCCEEDED accepts. DeleteValue
    // does the same while the key exists, as {B} does, but a missing key such as {C} is an error.
    EXPECT_EQ(r.DeleteKey("CLSID\\{A}"), S_FALSE);
    EXPECT_EQ(r.DeleteValue("CLSID\\{B}", "x"), S_FALSE);
    EXPECT_EQ(r.DeleteValue("CLSID\\{C}", "x"), REGDB_E_KEYMISSING);
}

TEST(Registry, BadKeyPathsAreRefused) {
    Registry r;
    // A path is refused when it is empty, has an empty segment at its start, end or middle, or
    // holds a control character.
    for (const char* bad : {"", "\\a", "a\\", "a\\\\b", "a\nb", "a\x01"}) {
        EXPECT_EQ(r.CreateKey(bad), E_INVALIDARG) << bad;
        EXPECT_EQ(r.SetValue(bad, "", "x"), E_INVALIDARG) << bad;
        EXPECT_FALSE(r.KeyExists(bad));
    }
    // Refusal happens before anything is made: "a\\" must not leave a key "a" behind.
    EXPECT_TRUE(r.Empty());
}

TEST(Registry, HandWrittenTextIsRead) {
    const std::string text =
        "QuillframeRegistry 1\n"
        "; a comment\n"
        "[CLSID\\{X}]\n"
        "@=\"Quill\\\"frame\\\\\"\n"
        "\r\n"
        "[CLSID\\{X}\\InprocServer32]\n"
        "@=\"/p/lib.so\"\n"
        "\"ThreadingModel\"=\"Apartment\"\r\n"
        "[Empty Key]\n";
    Registry r;
    std::string why;
    ASSERT_EQ(r.FromText(text, &why), S_OK) << why;
    EXPECT_EQ(r.GetValue("CLSID\\{X}"), "Quill\"frame\\");
    EXPECT_EQ(r.GetValue("CLSID\\{X}\\InprocServer32", "ThreadingModel"), "Apartment");
    // A key line with no values below it still makes the key, and a space in its name is allowed.
    EXPECT_TRUE(r.KeyExists("Empty Key"));
}

TEST(Registry, TextRoundTripsAnyValue) {
    Registry r;
    // The value holds a line break, quotes, a backslash and a bracket, all of which mean something
    // in the line-based text. Without escaping, the reader would see the value end early or a new
    // line begin.
    r.SetValue("A\\B c", "", "line1\nline2 \"q\" back\\slash ]");
    // The value name needs the same escaping as the value, since it holds quotes and an equals
    // sign. Its text is empty, which must come back as a present value and not as a missing one.
    r.SetValue("A\\B c", "name = \"x\"", "");
    r.CreateKey("Z");
    Registry back;
    ASSERT_EQ(back.FromText(r.ToText()), S_OK);
    // Comparing the whole text also covers key Z, which has no values and is not looked up below.
    EXPECT_EQ(back.ToText(), r.ToText());
    EXPECT_EQ(back.GetValue("A\\B c"), "line1\nline2 \"q\" back\\slash ]");
    EXPECT_EQ(back.GetValue("A\\B c", "name = \"x\""), "");
}

TEST(Registry, DamagedTextIsRefusedAndLeavesTheContents) {
    // The first three fail on the header. From the fourth on the header is valid, so the refusal
    // has to come from a later line.
    const char* damaged[] = {
        "",
        "QuillframeRegistry 2\n",
        "[A]\n",  // no header
        "QuillframeRegistry 1\n@=\"x\"\n",           // value outside a key
        "QuillframeRegistry 1\n[A\n",                 // unclosed key
        "QuillframeRegistry 1\n[A\\\\B]\n",           // empty segment
        "QuillframeRegistry 1\n[A]\n@=\"x\n",         // unclosed text
        "QuillframeRegistry 1\n[A]\n@=\"x\" y\n",     // trailing text
        "QuillframeRegistry 1\n[A]\n@\"x\"\n",        // no '='
        "QuillframeRegistry 1\n[A]\n\"\"=\"x\"\n",    // empty value name
        "QuillframeRegistry 1\n[A]\n\"n\"=\"\\t\"\n",  // unknown escape
        "QuillframeRegistry 1\n[A]\nname=\"x\"\n",    // unquoted name
        "QuillframeRegistry 1\n[A]\n@=\"x\\",          // escape at the end
    };
    for (const char* text : damaged) {
        // A new registry for each text, so that one case cannot affect the next. The "Keep" value
        // shows that reading is all or nothing: a text that fails halfway must not have changed
        // the target.
        Registry r;
        r.SetValue("Keep", "", "me");
        std::string why;
        EXPECT_EQ(r.FromText(text, &why), REGDB_E_READREGDB) << text;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(r.GetValue("Keep"), "me");
    }
}

// Makes small random edits to a valid text. The reader may accept or refuse the result, but an
// accepted text must survive another round trip and a refused one must leave the target as it was.
TEST(Registry, MutatedTextIsReadWholeOrRefused) {
    Registry source;
    source.SetValue("CLSID\\{X}\\InprocServer32", "", "/p/lib \"q\" \\ x");
    source.SetValue("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment");
    source.SetValue("A.B.1\\CurVer", "", "line\nbreak");
    const std::string text = source.ToText();
    const char replacements[] = {'"', '\\', '[', ']', '@', '=', '\n', '\0', 'x', '\x01', '%'};
    // The fixed seed makes every run try the same texts, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::string mutated = text;
        // One to three edits: rounds 0, 1 and 2 make 1, 2 and 3 of them, then it starts over.
        for (int edits = 1 + round % 3; edits > 0; --edits) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every
            // platform. The picks below use higher bits, because the low bits of such a generator
            // repeat after a few steps.
            seed = seed * 1103515245u + 12345u;
            // The size cannot be zero here: at most three characters are removed from a much
            // longer text.
            const size_t at = (seed >> 8) % mutated.size();
            const char c = replacements[(seed >> 20) % sizeof replacements];
            switch ((seed >> 28) % 3) {
                case 0: mutated[at] = c; break;
                case 1: mutated.insert(at, 1, c); break;
                default: mutated.erase(at, 1); break;
            }
        }
        Registry r;
        r.SetValue("Keep", "", "me");
        if (SUCCEEDED(r.FromText(mutated))) {
            // What was accepted writes out and reads back the same.
            Registry again;
            ASSERT_EQ(again.FromText(r.ToText()), S_OK) << mutated;
            EXPECT_EQ(again.ToText(), r.ToText());
            // A successful read replaces the old contents and does not merge with them.
            EXPECT_FALSE(r.KeyExists("Keep"));
        } else {
            EXPECT_EQ(r.GetValue("Keep"), "me");
        }
    }
}

TEST_F(RegistryFileTest, SaveIsAtomicAndLoadReadsItBack) {
    const fs::path file = dir_ / "a" / "b" / "registry";
    Registry r;
    // A missing file counts as an empty registry, so the first start needs no special handling by
    // callers.
    EXPECT_EQ(r.LoadFile(file.string()), S_OK);  // missing: empty
    EXPECT_TRUE(r.Empty());
    r.SetValue("K", "v", "1");
    ASSERT_EQ(r.SaveFile(file.string()), S_OK);  // folders made
    // Fixes the exact bytes of the format: the header, the key in brackets, then its quoted name
    // and value, each line ended by a single line feed.
    EXPECT_EQ(Read(file), "QuillframeRegistry 1\n[K]\n\"v\"=\"1\"\n");
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "registry");  // no temporary left

    Registry back;
    ASSERT_EQ(back.LoadFile(file.string()), S_OK);
    EXPECT_EQ(back.GetValue("K", "v"), "1");
}

TEST_F(RegistryFileTest, ADamagedOrUnreadableFileIsReported) {
    const fs::path file = dir_ / "registry";
    Write(file, "QuillframeRegistry 1\n[A]\ngarbage\n");
    Registry r;
    r.SetValue("Keep", "", "me");
    std::string why;
    EXPECT_EQ(r.LoadFile(file.string(), &why), REGDB_E_READREGDB);
    EXPECT_NE(why.find("line 3"), std::string::npos) << why;
    EXPECT_EQ(r.GetValue("Keep"), "me");

    fs::create_directories(dir_ / "folder");
    // The path exists but is a folder. It must be reported, and not treated like a missing file,
    // which loads as empty.
    EXPECT_EQ(r.LoadFile((dir_ / "folder").string(), &why), REGDB_E_READREGDB);
    // A file under a regular file cannot be written.
    EXPECT_EQ(r.SaveFile((file / "sub").string(), &why), REGDB_E_WRITEREGDB);
}

TEST_F(RegistryFileTest, PathComesFromTheHostThenTheEnvironment) {
    // The values are copied into strings at once, because later setenv and unsetenv calls may
    // invalidate the pointers that getenv returned.
    const char* savedNamed = std::getenv("QUILLFRAME_REGISTRY");
    const std::string named = savedNamed ? savedNamed : "";
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string xdg = savedXdg ? savedXdg : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";

    // An empty path withdraws the host's choice, so the environment decides. XDG_CONFIG_HOME is
    // tried first, and ".config" below HOME is used when it is unset.
    SetRegistryPath("");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(RegistryPath(), "/cfg/quillframe/registry");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(RegistryPath(), "/home/u/.config/quillframe/registry");
    // The host's path wins over both variables. It also has to be set before the updates below,
    // which then write into the test folder and not into the user's own registry file.
    SetRegistryPath((dir_ / "r").string());
    EXPECT_EQ(RegistryPath(), (dir_ / "r").string());
    // A module with its own copy of this layer learns it from the environment.
    EXPECT_EQ(std::string(std::getenv("QUILLFRAME_REGISTRY")), (dir_ / "r").string());

    int calls = 0;
    // The callback gets a registry to change, and the file is written when it returns success. Its
    // result is passed on to the caller.
    EXPECT_EQ(UpdateRegistryFile([&](Registry& reg) {
                  ++calls;
                  return reg.SetValue("A", "", "1");
              }),
              S_OK);
    EXPECT_EQ(UpdateRegistryFile([&](Registry& reg) {
                  ++calls;
                  reg.SetValue("B", "", "2");
                  return E_FAIL;  // a failed change is not written
              }),
              E_FAIL);
    Registry back;
    // Read from disk into a new object, so the check covers what was stored and not what the
    // callback changed in memory.
    ASSERT_EQ(back.LoadFile(RegistryPath()), S_OK);
    EXPECT_EQ(back.GetValue("A"), "1");
    EXPECT_FALSE(back.KeyExists("B"));
    EXPECT_EQ(calls, 2);

    SetRegistryPath(named);
    // Without an earlier value nothing is set back, since the test has left the variable unset.
    if (!xdg.empty()) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
}

// The transform's script in the shape the component writes it.
RegistryScript SampleScript() {
    // A row holds a key path, an optional default value, named values and flags. CLSID is shared
    // with other components, hence kRegNoRemove. The kRegReplace row stands ahead of the rows
    // below {C1}, because clearing the key later would take them with it.
    return {
        {"Sample.Thing.1", std::string("Thing"), {}, 0},
        {"Sample.Thing.1\\CLSID", std::string("{C1}"), {}, 0},
        {"CLSID", std::nullopt, {}, kRegNoRemove},
        {"CLSID\\{C1}", std::string("Thing"), {}, kRegReplace},
        {"CLSID\\{C1}\\InprocServer32", std::string("%MODULE%"), {{"ThreadingModel", "Apartment"}}, 0},
        {"CLSID\\{C1}\\ToolBoxBitmap32", std::string("%MODULE%,235"), {}, 0},
    };
}

TEST(Registrar, RegistersWithReplacementsAndReplaceKeys) {
    Registry r;
    r.SetValue("CLSID\\{C1}\\Stale", "", "old");  // a replace key is rewritten whole
    r.SetValue("CLSID\\{Other}", "", "kept");
    Registrar registrar;
    // The name is given without percent signs and matches %MODULE% anywhere in a value, so
    // "%MODULE%,235" becomes "/m/lib.so,235".
    registrar.AddReplacement("MODULE", "/m/lib.so");
    ASSERT_EQ(registrar.Register(r, SampleScript()), S_OK);
    EXPECT_EQ(r.GetValue("CLSID\\{C1}\\InprocServer32"), "/m/lib.so");
    EXPECT_EQ(r.GetValue("CLSID\\{C1}\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(r.GetValue("CLSID\\{C1}\\ToolBoxBitmap32"), "/m/lib.so,235");
    EXPECT_FALSE(r.KeyExists("CLSID\\{C1}\\Stale"));
    EXPECT_EQ(r.GetValue("Sample.Thing.1\\CLSID"), "{C1}");

    // Undoing takes the same script and needs the registry in no special state. {Other} survives
    // because {C1} is removed on its own and the shared CLSID key is kept.
    ASSERT_EQ(registrar.Unregister(r, SampleScript()), S_OK);
    EXPECT_FALSE(r.KeyExists("Sample.Thing.1"));
    EXPECT_FALSE(r.KeyExists("CLSID\\{C1}"));
    EXPECT_TRUE(r.KeyExists("CLSID"));  // never removed
    EXPECT_EQ(r.GetValue("CLSID\\{Other}"), "kept");
}

TEST(Registrar, ExpansionFailuresStopTheScript) {
    Registrar registrar;
    registrar.AddReplacement("MODULE", "/m");
    std::string out;
    // A doubled percent sign stands for one literal sign, so "100%% %MODULE%" gives "100% /m". An
    // unknown name and a single sign without a partner are failures.
    EXPECT_TRUE(registrar.Expand("100%% %MODULE%", &out));
    EXPECT_EQ(out, "100% /m");
    EXPECT_FALSE(registrar.Expand("%NOPE%", &out));
    EXPECT_FALSE(registrar.Expand("50%", &out));

    Registry r;
    const RegistryScript script = {
        {"Good", std::string("1"), {}, 0},
        {"Bad", std::string("%UNKNOWN%"), {}, 0},
        {"After", std::string("1"), {}, 0},
    };
    // Register does not roll back: rows before the failing one stay written, later ones are not
    // reached. Callers who need all or nothing can run it inside UpdateRegistryFile and return its
    // result, since a failed change is not stored.
    EXPECT_EQ(registrar.Register(r, script), E_INVALIDARG);
    EXPECT_TRUE(r.KeyExists("Good"));
    EXPECT_FALSE(r.KeyExists("After"));
}

TEST(Registrar, CategoriesAndTypeLibraries) {
    // In text form the first two of the eight bytes make the fourth group and the other six the
    // last one: 0102-030405060708.
    const CLSID cls = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID cat = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {9, 9, 9, 9, 9, 9, 9, 9}};
    Registry r;
    ASSERT_EQ(RegisterImplementedCategory(r, cls, cat), S_OK);
    const std::string key = "CLSID\\{11111111-2222-3333-0102-030405060708}\\Implemented Categories";
    EXPECT_TRUE(r.KeyExists(key + "\\{AAAAAAAA-BBBB-CCCC-0909-090909090909}"));
    // Removing the last category also removes the "Implemented Categories" key, but the class key
    // above it stays.
    ASSERT_EQ(UnregisterImplementedCategory(r, cls, cat), S_OK);
    EXPECT_FALSE(r.KeyExists(key));  // nothing left in it
    EXPECT_TRUE(r.KeyExists("CLSID\\{11111111-2222-3333-0102-030405060708}"));

    // The two ids from above are used again, now as the interface and the library id. They land
    // under other root keys, so nothing collides.
    TypeDesc itf{TypeKind::kDualInterface, "IThing", cat, "IThing Interface", GUID_NULL, IID_IDispatch, {}};
    TypeLibDesc lib{"ThingLib", cls, 1, 0, "Thing 1.0 Type Library", {"stdole2.tlb"}, {itf}};
    ASSERT_EQ(RegisterTypeLib(r, lib, "/m/lib.so"), S_OK);
    // The version key joins the major and minor numbers, 1 and 0, as "1.0". HELPDIR below it gets
    // the folder part of the module path, "/m" from "/m/lib.so".
    const std::string libKey = "TypeLib\\{11111111-2222-3333-0102-030405060708}\\1.0";
    EXPECT_EQ(r.GetValue(libKey), "Thing 1.0 Type Library");
    EXPECT_EQ(r.GetValue(libKey + "\\0\\linux"), "/m/lib.so");
    EXPECT_EQ(r.GetValue(libKey + "\\HELPDIR"), "/m");
    const std::string itfKey = "Interface\\{AAAAAAAA-BBBB-CCCC-0909-090909090909}";
    EXPECT_EQ(r.GetValue(itfKey), "IThing");
    EXPECT_EQ(r.GetValue(itfKey + "\\TypeLib", "Version"), "1.0");
    // No module path is needed to undo this. With its one version gone, the library key itself is
    // gone too, as are the keys of the interfaces it describes.
    ASSERT_EQ(UnregisterTypeLib(r, lib), S_OK);
    EXPECT_FALSE(r.KeyExists("TypeLib"  "\\{11111111-2222-3333-0102-030405060708}"));
    EXPECT_FALSE(r.KeyExists(itfKey));
}

}  // namespace
}  // namespace platform
}  // namespace vex
