/*
 * Holds a tree of keys in memory, converts it to and from a line-based text, and keeps that text
 * in a file chosen by environment and settings. Lookups and edits go through a path split at
 * backslashes and then walk the tree from root_, so a malformed path is refused before anything is
 * touched. Loading builds a separate tree and swaps it in at the end; saving goes through a
 * temporary file. The script, category and type library functions are written on top of the key
 * operations and change only the Registry passed to them. They reach the disk when the caller
 * saves, normally inside UpdateRegistryFile, which holds the file lock from load to save.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/dispatch.h"

namespace vex {
namespace platform {

namespace {

// FromText compares the first line with this text exactly, so changing it makes existing files
// unreadable.
constexpr char kHeader[] = "QuillframeRegistry 1";
// A registry file larger than this is refused rather than read into memory.
constexpr size_t kMaxFileBytes = 16u << 20;
// SetRegistryPath writes this variable and RegistryPath reads it, which is how the path reaches
// code that has its own explicitPath.
constexpr char kPathVariable[] = "QUILLFRAME_REGISTRY";
// The automation marshaller, which every dual interface names.
constexpr char kAutomationProxyStub[] = "{00020424-0000-0000-C000-000000000046}";

// Folds A to Z only and does not depend on the locale, so bytes of multi-byte UTF-8 characters
// pass through unchanged and the key order is the same everywhere.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Puts a text in quotes so that Unquote restores it. A line break becomes the two characters \n,
// because FromText reads line by line and a raw break would cut the value in two. For example a"b
// is written as "a\"b".
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// Reads a quoted text at line[*i]; advances *i past it.
bool Unquote(const std::string& line, size_t* i, std::string* out) {
    // On success *i stands just behind the closing quote, so the caller can check what follows. On
    // failure *i and *out are left wherever reading stopped.
    if (*i >= line.size() || line[*i] != '"') return false;
    out->clear();
    for (++*i; *i < line.size(); ++*i) {
        char c = line[*i];
        if (c == '"') {
            ++*i;
            return true;
        }
        // Only the three escapes that Quote writes are accepted. A backslash at the end of the
        // line or before another character makes the whole text invalid.
        if (c == '\\') {
            if (++*i >= line.size()) return false;
            c = line[*i];
            if (c == 'n')
                c = '\n';
            else if (c != '\\' && c != '"')
                return false;
        }
        out->push_back(c);
    }
    // The line ended before a closing quote.
    return false;
}

std::string JoinPath(const std::string& parent, const std::string& child) {
    return parent.empty() ? child : parent + "\\" + child;
}

// Works from the deepest folder upwards: for /a/b/c with only /a present, it recurses to /a/b,
// makes that, then makes c. An empty name means the current folder and needs no work. An existing
// path that is not a folder gives false.
bool MakeDirectories(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = dir.find_last_of('/');
    // The slash > 0 test ends the recursion at a folder directly below the root, whose parent
    // would be an empty name.
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash)))
        return false;
    // EEXIST counts as success because another process may have made the folder between the stat
    // and the mkdir.
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Gives the part before the last slash: /home/u/registry becomes /home/u. A name without a slash
// gives an empty text, which MakeDirectories accepts as nothing to do.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Records why (when asked) and returns the failure.
HRESULT Fail(std::string* error, const std::string& text, HRESULT hr) {
    if (error) *error = text;
    return hr;
}

// Guards explicitPath, which RegistryPath and SetRegistryPath may use from different threads.
std::mutex pathMutex;
// Empty means that no path was set and the environment decides.
std::string explicitPath;

}  // namespace

// ---- Keys ---------------------------------------------------------------------------

bool SplitKeyPath(const std::string& key, std::vector<std::string>* segments) {
    // After a failure the list may still hold the segments read so far, so callers use it only
    // when the result is true.
    segments->clear();
    if (key.empty()) return false;
    std::string segment;
    for (char c : key) {
        // A line break inside a key name would break the "[...]" line of the file. The cast
        // matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20 and
        // make every non-ASCII name invalid.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (c == '\\') {
            // Catches a leading backslash and two in a row; the test after the loop catches a
            // trailing one, as in "CLSID\".
            if (segment.empty()) return false;
            segments->push_back(segment);
            segment.clear();
        } else {
            segment.push_back(c);
        }
    }
    if (segment.empty()) return false;
    segments->push_back(segment);
    return true;
}

// Orders both children and values, and so also decides which names are the same: "CLSID" and
// "clsid" compare equal. Bytes are compared unsigned, and a name that is the beginning of another
// comes first.
bool Registry::NoCase::operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = LowerAscii(a[i]), y = LowerAscii(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

// Gives null both for a malformed path and for a missing key; callers that must tell these apart
// call SplitKeyPath themselves. The pointer stays valid while other keys are added, since map
// nodes do not move, but not after the key or one above it is deleted.
const Registry::Key* Registry::Find(const std::string& key) const {
    std::vector<std::string> path;
    if (!SplitKeyPath(key, &path)) return nullptr;
    const Key* at = &root_;
    for (const std::string& segment : path) {
        auto it = at->children.find(segment);
        if (it == at->children.end()) return nullptr;
        at = &it->second;
    }
    return at;
}

// Expects a path that SplitKeyPath has accepted and checks nothing itself. An existing segment
// keeps the case it was created with, so asking for "clsid" can return the key named "CLSID".
Registry::Key* Registry::FindOrCreate(const std::vector<std::string>& path) {
    Key* at = &root_;
    for (const std::string& segment : path) {
        auto it = at->children.find(segment);
        if (it == at->children.end()) {
            it = at->children.emplace(segment, Key{}).first;
            it->second.name = segment;
        }
        at = &it->second;
    }
    return at;
}

bool Registry::KeyExists(const std::string& key) const { return Find(key) != nullptr; }

HRESULT Registry::CreateKey(const std::string& key) {
    std::vector<std::string> path;
    if (!SplitKeyPath(key, &path)) return E_INVALIDARG;
    FindOrCreate(path);
    return S_OK;
}

// Walks to the parent without creating anything, then erases one child; the keys below go with it
// because each Key owns its children.
HRESULT Registry::DeleteKey(const std::string& key) {
    std::vector<std::string> path;
    if (!SplitKeyPath(key, &path)) return E_INVALIDARG;
    const std::string last = path.back();
    path.pop_back();
    Key* parent = &root_;
    for (const std::string& segment : path) {
        auto it = parent->children.find(segment);
        if (it == parent->children.end()) return S_FALSE;
        parent = &it->second;
    }
    return parent->children.erase(last) ? S_OK : S_FALSE;
}

// The path is checked before anything is created, so a refused call leaves the tree as it was.
// Setting an existing name in another case replaces the data but keeps the old spelling of the
// name.
HRESULT Registry::SetValue(const std::string& key, const std::string& name, const std::string& data) {
    std::vector<std::string> path;
    if (!SplitKeyPath(key, &path)) return E_INVALIDARG;
    Key* at = FindOrCreate(path);
    if (name.empty())
        at->defaultValue = data;
    else
        at->values[name] = data;
    return S_OK;
}

std::optional<std::string> Registry::GetValue(const std::string& key, const std::string& name) const {
    const Key* at = Find(key);
    if (!at) return std::nullopt;
    // Empty data is still a value: a default set to "" comes back as an empty string, an unset one
    // as nothing.
    if (name.empty()) return at->defaultValue;
    auto it = at->values.find(name);
    if (it == at->values.end()) return std::nullopt;
    return it->second;
}

HRESULT Registry::DeleteValue(const std::string& key, const std::string& name) {
    std::vector<std::string> path;
    // The split result is not used further; it separates a malformed path (E_INVALIDARG) from a
    // missing key (REGDB_E_KEYMISSING), which Find reports alike.
    if (!SplitKeyPath(key, &path)) return E_INVALIDARG;
    Key* at = const_cast<Key*>(Find(key));
    if (!at) return REGDB_E_KEYMISSING;
    if (name.empty()) {
        if (!at->defaultValue) return S_FALSE;
        at->defaultValue.reset();
        return S_OK;
    }
    return at->values.erase(name) ? S_OK : S_FALSE;
}

std::vector<std::string> Registry::SubKeys(const std::string& key) const {
    std::vector<std::string> names;
    // A missing key and a key without children both give an empty list; KeyExists tells them
    // apart.
    if (const Key* at = Find(key))
        for (const auto& child : at->children) names.push_back(child.second.name);
    return names;
}

std::vector<std::string> Registry::ValueNames(const std::string& key) const {
    std::vector<std::string> names;
    if (const Key* at = Find(key))
        for (const auto& value : at->values) names.push_back(value.first);
    return names;
}

// Walks the tree with an explicit stack. Children are pushed in reverse so that the smallest name
// is popped first: with keys A, A\X and B the stack starts as B, A; A is taken, A\X is pushed and
// taken, and B comes last.
std::vector<std::string> Registry::AllKeys() const {
    std::vector<std::string> keys;
    std::vector<std::pair<const Key*, std::string>> stack;
    for (auto it = root_.children.rbegin(); it != root_.children.rend(); ++it)
        stack.emplace_back(&it->second, it->second.name);
    while (!stack.empty()) {
        // Copies the entry, because pop_back destroys the element it came from.
        auto [key, path] = stack.back();
        stack.pop_back();
        keys.push_back(path);
        for (auto it = key->children.rbegin(); it != key->children.rend(); ++it)
            stack.emplace_back(&it->second, JoinPath(path, it->second.name));
    }
    return keys;
}

// ---- Text -----------------------------------------------------------------------------

std::string Registry::ToText() const {
    std::string text = std::string(kHeader) + "\n";
    for (const std::string& path : AllKeys()) {
        // Cannot be null, since the path was just built from the tree and stored names contain no
        // backslash.
        const Key* key = Find(path);
        text += "[" + path + "]\n";
        // An unset default writes no line, while an empty one writes @="", so the difference
        // survives a save and a load.
        if (key->defaultValue) text += "@=" + Quote(*key->defaultValue) + "\n";
        for (const auto& value : key->values)
            text += Quote(value.first) + "=" + Quote(value.second) + "\n";
    }
    return text;
}

// Fills a local registry and moves its tree into root_ at the very end, so any error on the way
// leaves the current contents alone.
HRESULT Registry::FromText(const std::string& text, std::string* error) {
    Registry parsed;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> path;
    bool inKey = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Accepts files with CR LF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = "line " + std::to_string(number) + ": ";
        if (number == 1) {
            if (line != kHeader) return Fail(error, where + "not a registry file", REGDB_E_READREGDB);
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // The test for the closing bracket comes first and also covers a line that is just
            // "[", for which size - 2 would wrap around.
            if (line.back() != ']' || !SplitKeyPath(line.substr(1, line.size() - 2), &path))
                return Fail(error, where + "bad key name", REGDB_E_READREGDB);
            parsed.FindOrCreate(path);
            inKey = true;
            continue;
        }
        if (!inKey) return Fail(error, where + "value outside a key", REGDB_E_READREGDB);
        std::string name, data;
        size_t i = 0;
        // "@" leaves name empty, which selects the default value below. A quoted empty name is
        // therefore refused, or it would set the default as well.
        if (line[0] == '@') {
            i = 1;
        } else if (!Unquote(line, &i, &name) || name.empty()) {
            return Fail(error, where + "bad value name", REGDB_E_READREGDB);
        }
        if (i >= line.size() || line[i] != '=') return Fail(error, where + "missing '='", REGDB_E_READREGDB);
        ++i;
        // The value must end the line; text after the closing quote is an error.
        if (!Unquote(line, &i, &data) || i != line.size())
            return Fail(error, where + "bad value text", REGDB_E_READREGDB);
        // A key that appears twice is merged, and a value that appears twice keeps the later data.
        Key* key = parsed.FindOrCreate(path);
        if (name.empty())
            key->defaultValue = data;
        else
            key->values[name] = data;
    }
    // With empty text the loop never runs, so the header test has not been made yet.
    if (text.empty()) return Fail(error, "empty file", REGDB_E_READREGDB);
    root_ = std::move(parsed.root_);
    return S_OK;
}

// A missing file is a normal first start and empties the registry. Other failures return before
// root_ is changed.
HRESULT Registry::LoadFile(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return Fail(error, path + ": " + std::strerror(errno), REGDB_E_READREGDB);
        root_ = Key{};
        return S_OK;
    }
    std::string text;
    char buffer[65536];
    HRESULT hr = S_OK;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) hr = Fail(error, path + ": " + std::strerror(errno), REGDB_E_READREGDB);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Checked after each block, so at most one buffer (65536 bytes) beyond the limit is held
        // before giving up.
        if (text.size() > kMaxFileBytes) {
            hr = Fail(error, path + ": file too large", REGDB_E_READREGDB);
            break;
        }
    }
    close(fd);
    if (FAILED(hr)) return hr;
    std::string why;
    hr = FromText(text, &why);
    return FAILED(hr) ? Fail(error, path + ": " + why, hr) : hr;
}

HRESULT Registry::SaveFile(const std::string& path, std::string* error) const {
    if (!MakeDirectories(DirectoryOf(path)))
        return Fail(error, path + ": cannot create its folder", REGDB_E_WRITEREGDB);
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the old file in one step. The process id keeps two processes from writing the same
    // temporary file.
    const std::string temp = path + ".tmp." + std::to_string(getpid());
    const std::string text = ToText();
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(error, temp + ": " + std::strerror(errno), REGDB_E_WRITEREGDB);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The data is flushed to disk before the rename, so the new name is not given to contents that
    // are still unwritten.
    const bool ok = written == text.size() && fsync(fd) == 0;
    // Kept because close may change errno.
    const int saved = errno;
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        // When writing succeeded, the failure was the rename and errno is current; otherwise the
        // saved number applies.
        const std::string why = std::strerror(ok ? errno : saved);
        unlink(temp.c_str());
        return Fail(error, path + ": " + why, REGDB_E_WRITEREGDB);
    }
    return S_OK;
}

// ---- The registry file ----------------------------------------------------------------

std::string RegistryPath() {
    {
        std::lock_guard<std::mutex> guard(pathMutex);
        if (!explicitPath.empty()) return explicitPath;
    }
    // A variable that is set but empty counts as unset. XDG_CONFIG_HOME must also be an absolute
    // path to be used, and without HOME the path starts at the current folder.
    if (const char* named = std::getenv(kPathVariable); named && *named) return named;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/quillframe/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/quillframe/registry";
}

// An empty path also removes the variable, even one inherited from the parent process, so
// RegistryPath then goes on to the configuration folder.
void SetRegistryPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(pathMutex);
    explicitPath = path;
    if (path.empty())
        unsetenv(kPathVariable);
    else
        setenv(kPathVariable, path.c_str(), 1);
}

// Locks a separate ".lock" file, because SaveFile replaces the registry file by renaming and a
// lock on the old file would not hold back a process opening the new one. The folder is made first
// since open does not create it. Waits until another holder lets go.
RegistryFileLock::RegistryFileLock(const std::string& path) {
    MakeDirectories(DirectoryOf(path));
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

RegistryFileLock::~RegistryFileLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
}

// ---- Scripts ----------------------------------------------------------------------------

void Registrar::AddReplacement(const std::string& name, const std::string& value) {
    // A name given again gets the new value; names are compared with regard to case.
    for (auto& r : replacements_)
        if (r.first == name) {
            r.second = value;
            return;
        }
    replacements_.emplace_back(name, value);
}

// Replaces in one pass and does not look again at inserted values, so a '%' in a module path is
// harmless. With MODULE set to /x.so, "%MODULE%" gives /x.so and "100%%" gives 100%. When the
// result is false, *out holds only the part done so far.
bool Registrar::Expand(const std::string& text, std::string* out) const {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        const size_t close = text.find('%', i + 1);
        if (close == std::string::npos) return false;
        const std::string name = text.substr(i + 1, close - i - 1);
        if (name.empty()) {
            out->push_back('%');  // "%%" stands for one '%'
        } else {
            const auto* found = static_cast<const std::pair<std::string, std::string>*>(nullptr);
            for (const auto& r : replacements_)
                if (r.first == name) found = &r;
            if (!found) return false;
            *out += found->second;
        }
        // Stands on the closing '%', and the loop's step moves past it.
        i = close;
    }
    return true;
}

HRESULT Registrar::Register(Registry& registry, const RegistryScript& script) const {
    for (const RegistryScriptEntry& entry : script) {
        std::string key, text, name;
        std::vector<std::string> path;
        // Each key is expanded and checked before the registry is touched, so the delete and
        // create below cannot fail on a bad path and their results are not looked at.
        if (!Expand(entry.key, &key) || !SplitKeyPath(key, &path)) return E_INVALIDARG;
        if (entry.flags & kRegReplace) registry.DeleteKey(key);
        registry.CreateKey(key);
        if (entry.defaultValue) {
            if (!Expand(*entry.defaultValue, &text)) return E_INVALIDARG;
            registry.SetValue(key, "", text);
        }
        for (const auto& value : entry.values) {
            // An empty name after expansion is refused because SetValue would take it as the
            // default value.
            if (!Expand(value.first, &name) || name.empty() || !Expand(value.second, &text))
                return E_INVALIDARG;
            registry.SetValue(key, name, text);
        }
    }
    return S_OK;
}

// Keys that are already gone are not an error, so it can be run again. A bad entry stops it, with
// the earlier keys already deleted.
HRESULT Registrar::Unregister(Registry& registry, const RegistryScript& script) const {
    for (const RegistryScriptEntry& entry : script) {
        if (entry.flags & kRegNoRemove) continue;
        std::string key;
        std::vector<std::string> path;
        if (!Expand(entry.key, &key) || !SplitKeyPath(key, &path)) return E_INVALIDARG;
        registry.DeleteKey(key);
    }
    return S_OK;
}

// ---- Categories and type libraries ------------------------------------------------------

namespace {

std::string CategoriesKey(REFCLSID clsid) {
    return "CLSID\\" + GuidToString(clsid) + "\\Implemented Categories";
}

// Deletes the key when nothing is left in it.
void DeleteIfEmpty(Registry& registry, const std::string& key) {
    // An unset default is required too, so a key whose default is an empty string counts as used
    // and stays.
    if (registry.KeyExists(key) && registry.SubKeys(key).empty() && registry.ValueNames(key).empty() &&
        !registry.GetValue(key))
        registry.DeleteKey(key);
}

// Both numbers are written in hexadecimal: major 1, minor 10 gives "1.a". Registering and
// unregistering must form the same text to meet at the same key.
std::string VersionText(const TypeLibDesc& lib) {
    char text[24];
    std::snprintf(text, sizeof text, "%x.%x", lib.majorVersion, lib.minorVersion);
    return text;
}

}  // namespace

HRESULT RegisterImplementedCategory(Registry& registry, REFCLSID clsid, REFGUID category) {
    return registry.CreateKey(CategoriesKey(clsid) + "\\" + GuidToString(category));
}

HRESULT UnregisterImplementedCategory(Registry& registry, REFCLSID clsid, REFGUID category) {
    // The category goes first, since its parent can be empty only after that. The class key above
    // is left in place.
    registry.DeleteKey(CategoriesKey(clsid) + "\\" + GuidToString(category));
    DeleteIfEmpty(registry, CategoriesKey(clsid));
    return S_OK;
}

HRESULT RegisterCategory(Registry& registry, REFGUID category, const std::string& description) {
    return registry.SetValue("Component Categories\\" + GuidToString(category), "409", description);
}

HRESULT RegisterTypeLib(Registry& registry, const TypeLibDesc& lib, const std::string& modulePath) {
    const std::string libid = GuidToString(lib.libid);
    const std::string version = VersionText(lib);
    const std::string key = "TypeLib\\" + libid + "\\" + version;
    HRESULT hr = registry.SetValue(key, "", lib.help);
    // SetValue fails only on a malformed path. The keys after this one add fixed segments to a
    // path just accepted, so their results are not checked.
    if (FAILED(hr)) return hr;
    registry.SetValue(key + "\\0\\linux", "", modulePath);
    registry.SetValue(key + "\\FLAGS", "", "0");
    registry.SetValue(key + "\\HELPDIR", "", DirectoryOf(modulePath));
    for (const TypeDesc& type : lib.types) {
        // Other kinds of types get no Interface key, and UnregisterTypeLib makes the same choice.
        if (type.kind != TypeKind::kDualInterface) continue;
        const std::string itf = "Interface\\" + GuidToString(type.guid);
        registry.SetValue(itf, "", type.name);
        registry.SetValue(itf + "\\ProxyStubClsid32", "", kAutomationProxyStub);
        registry.SetValue(itf + "\\TypeLib", "", libid);
        registry.SetValue(itf + "\\TypeLib", "Version", version);
    }
    return S_OK;
}

HRESULT UnregisterTypeLib(Registry& registry, const TypeLibDesc& lib) {
    const std::string libKey = "TypeLib\\" + GuidToString(lib.libid);
    registry.DeleteKey(libKey + "\\" + VersionText(lib));
    // The library key stays while another version is still registered below it.
    DeleteIfEmpty(registry, libKey);
    for (const TypeDesc& type : lib.types)
        if (type.kind == TypeKind::kDualInterface)
            registry.DeleteKey("Interface\\" + GuidToString(type.guid));
    return S_OK;
}

}  // namespace platform
}  // namespace vex
