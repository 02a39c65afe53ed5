// The registry: keys under HKEY_CLASSES_ROOT, each with an optional default
// value and named string values, kept in a text file whose path the host
// names. Key names compare without regard to ASCII case and keep the case
// they were created with. The file is read with strict checks (a damaged file
// is refused, never half-read) and written atomically (temporary file, then
// rename), under an advisory lock so that two processes do not interleave.
//
// File format (UTF-8 text):
//   QuillframeRegistry 1
//   [CLSID\{...}\InprocServer32]
//   @="/path/libquillframe-dxt.so"
//   "ThreadingModel"="Apartment"
// A key line names the full path below HKEY_CLASSES_ROOT; "@" is the default
// value; in quoted text \\ and \" stand for themselves and \n for a line break.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_base.h"

namespace vex {
namespace platform {

struct TypeLibDesc;

// Failures of the registry, with their usual values.
constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = MakeHresult(0x80040152u);
constexpr HRESULT REGDB_E_INVALIDVALUE = MakeHresult(0x80040153u);

class Registry {
public:
    // Replaces the contents with the file's; a missing file gives an empty
    // registry. REGDB_E_READREGDB for an unreadable or damaged file (the
    // contents are then left as they were); *error, when given, says why.
    HRESULT LoadFile(const std::string& path, std::string* error = nullptr);
    // Writes the contents atomically, creating missing parent directories.
    HRESULT SaveFile(const std::string& path, std::string* error = nullptr) const;
    // Text of the file format above, and its reader.
    std::string ToText() const;
    HRESULT FromText(const std::string& text, std::string* error = nullptr);

    // Key paths use backslashes: "CLSID\\{...}\\InprocServer32". Empty
    // segments and control characters are refused (E_INVALIDARG).
    bool KeyExists(const std::string& key) const;
    // Creates the key and its missing parents.
    HRESULT CreateKey(const std::string& key);
    // Deletes the key with all below it; S_FALSE when it did not exist.
    HRESULT DeleteKey(const std::string& key);
    // Sets a value (name "" is the default value), creating the key.
    HRESULT SetValue(const std::string& key, const std::string& name, const std::string& data);
    // The value, or nothing when the key or the value is missing.
    std::optional<std::string> GetValue(const std::string& key, const std::string& name = "") const;
    HRESULT DeleteValue(const std::string& key, const std::string& name);
    // The names of the direct subkeys and of the named values (not the default).
    std::vector<std::string> SubKeys(const std::string& key) const;
    std::vector<std::string> ValueNames(const std::string& key) const;
    // Every key path, parents before children, in sorted order.
    std::vector<std::string> AllKeys() const;
    bool Empty() const { return root_.children.empty(); }

private:
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct Key {
        std::string name;
        std::optional<std::string> defaultValue;
        std::map<std::string, std::string, NoCase> values;  // name -> data
        std::map<std::string, Key, NoCase> children;
    };
    const Key* Find(const std::string& key) const;
    Key* FindOrCreate(const std::vector<std::string>& path);
    Key root_;
};

// Splits a key path at backslashes; false for an empty path, an empty
// segment or a control character.
bool SplitKeyPath(const std::string& key, std::vector<std::string>* segments);

// The registry file: the one set with SetRegistryPath, else the
// QUILLFRAME_REGISTRY environment variable (how a host names it to a module
// it loads, which has its own copy of this layer), else
// $XDG_CONFIG_HOME/quillframe/registry, else ~/.config/quillframe/registry.
std::string RegistryPath();
// Sets the path for this layer and, through QUILLFRAME_REGISTRY, for modules
// loaded afterwards. Empty goes back to the default.
void SetRegistryPath(const std::string& path);

// Loads the registry file (RegistryPath()), applies `change`, and when it
// succeeds writes the file back; the whole under the file's lock.
template <class Change>
HRESULT UpdateRegistryFile(Change&& change);

// ---- Registry scripts -----------------------------------------------------------
// One key of a script. Registering: a kReplace key is first deleted whole; the
// key is created and its values set. Unregistering: every key is deleted (with
// what lies below) except the kNoRemove ones.
enum RegistryKeyFlags : uint32_t { kRegReplace = 1, kRegNoRemove = 2 };

struct RegistryScriptEntry {
    std::string key;                         // may contain %NAME% replacements
    std::optional<std::string> defaultValue;  // may contain %NAME% replacements
    std::vector<std::pair<std::string, std::string>> values;  // named values
    uint32_t flags = 0;
};
using RegistryScript = std::vector<RegistryScriptEntry>;

class Registrar {
public:
    // "%name%" in keys and values becomes value (e.g. "MODULE" -> the path).
    void AddReplacement(const std::string& name, const std::string& value);
    // E_INVALIDARG for an unknown %name%, a key path that is not valid; the
    // keys before the failing entry stay written.
    HRESULT Register(Registry& registry, const RegistryScript& script) const;
    HRESULT Unregister(Registry& registry, const RegistryScript& script) const;
    // The text with replacements made; false for an unknown or unclosed %name%.
    bool Expand(const std::string& text, std::string* out) const;

private:
    std::vector<std::pair<std::string, std::string>> replacements_;
};

// Component categories: "CLSID\{class}\Implemented Categories\{category}".
// Unregistering also removes "Implemented Categories" when it became empty.
HRESULT RegisterImplementedCategory(Registry& registry, REFCLSID clsid, REFGUID category);
HRESULT UnregisterImplementedCategory(Registry& registry, REFCLSID clsid, REFGUID category);
// A category's own description: "Component Categories\{category}" with the
// named value "409" (the English description).
HRESULT RegisterCategory(Registry& registry, REFGUID category, const std::string& description);

// A type library: "TypeLib\{libid}\major.minor" = help string, with subkeys
// "0\linux" = module path, "FLAGS" = "0", "HELPDIR" = the module's folder; and
// for each dual interface "Interface\{iid}" = name with "TypeLib" = libid
// (named value "Version" = "major.minor") and "ProxyStubClsid32" = the
// automation marshaller's class id.
HRESULT RegisterTypeLib(Registry& registry, const TypeLibDesc& typeLib, const std::string& modulePath);
HRESULT UnregisterTypeLib(Registry& registry, const TypeLibDesc& typeLib);

// ---- Implementation of the template above -------------------------------------
class RegistryFileLock {
public:
    explicit RegistryFileLock(const std::string& path);
    ~RegistryFileLock();
    RegistryFileLock(const RegistryFileLock&) = delete;
    RegistryFileLock& operator=(const RegistryFileLock&) = delete;

private:
    int fd_ = -1;
};

template <class Change>
HRESULT UpdateRegistryFile(Change&& change) {
    const std::string path = RegistryPath();
    RegistryFileLock lock(path);
    Registry registry;
    HRESULT hr = registry.LoadFile(path);
    if (FAILED(hr)) return hr;
    hr = change(registry);
    if (FAILED(hr)) return hr;
    const HRESULT saved = registry.SaveFile(path);
    return FAILED(saved) ? saved : hr;
}

}  // namespace platform
}  // namespace vex
