/*
 * Finds the transform module on disk, loads it with dlopen and creates the transform through its
 * COM entry points. Load must succeed before CreateTransform, Register or Unregister is called,
 * because they use the function pointers it fills without testing them. The destructor asks the
 * module whether it may go before unloading it, so objects made from it should be released first.
 * DescribeHresult turns result codes into text for messages.
 */
#include "dxt_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ole_interfaces.h"
#include "platform/url_moniker.h"

namespace quillframe {

namespace {

using namespace vex::platform;

constexpr const char* kModuleVariable = "QUILLFRAME_MODULE";

std::string ExecutableDir() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length. A
    // failure falls back to the current folder.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, size_t(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// stat follows symbolic links, so a link to a regular file counts, while a folder of that name
// does not.
bool IsFile(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

template <class Fn>
Fn Symbol(void* handle, const char* name) {
    // Gives null when the module has no such symbol; Load tests for that.
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

std::vector<std::string> ModuleCandidates() {
    std::vector<std::string> candidates;
    // The environment variable comes first so that it overrides the places below; set but empty,
    // it is ignored.
    if (const char* env = std::getenv(kModuleVariable); env && *env) candidates.push_back(env);
    const std::string dir = ExecutableDir();
    // For a program in /opt/q/bin this tries /opt/q/bin/, /opt/q/bin/../ and /opt/q/bin/../lib/,
    // in that order.
    for (const char* place : {"/", "/../", "/../lib/"}) candidates.push_back(dir + place + vex::kModuleFileName);
#ifdef QF_MODULE_PATH
    candidates.push_back(QF_MODULE_PATH);
#endif
    return candidates;
}

DxtModule::~DxtModule() {
    // Unloading while one of its objects lives would leave that object's methods pointing at
    // unmapped code. If the answer is not S_OK, the module stays loaded.
    if (handle_ && canUnloadNow_ && canUnloadNow_() == S_OK) dlclose(handle_);
}

bool DxtModule::Load(const std::string& path, std::string* problem) {
    // A path given by the caller is the only candidate; the usual places are not tried after it.
    std::vector<std::string> candidates = path.empty() ? ModuleCandidates() : std::vector<std::string>{path};
    for (const std::string& candidate : candidates) {
        // Only a candidate that is no file is passed over. The first file found decides: if it
        // cannot be loaded or lacks an entry point, Load fails without trying the next.
        if (!IsFile(candidate)) continue;
        // RTLD_NOW resolves all functions at once, so a missing dependency fails here with a
        // message and not at some later call. RTLD_LOCAL keeps the module's symbols out of later
        // symbol lookups by other libraries.
        handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            *problem = "cannot load the transform module: " + std::string(dlerror());
            return false;
        }
        path_ = candidate;
        getClassObject_ = Symbol<vex::DllGetClassObjectFn>(handle_, vex::kDllGetClassObjectName);
        canUnloadNow_ = Symbol<vex::DllCanUnloadNowFn>(handle_, vex::kDllCanUnloadNowName);
        registerServer_ = Symbol<vex::DllRegisterServerFn>(handle_, vex::kDllRegisterServerName);
        unregisterServer_ = Symbol<vex::DllUnregisterServerFn>(handle_, vex::kDllUnregisterServerName);
        if (!getClassObject_ || !canUnloadNow_ || !registerServer_ || !unregisterServer_) {
            *problem = candidate + " is not a transform module (its entry points are missing)";
            return false;
        }
        return true;
    }
    *problem = path.empty() ? std::string("cannot find the transform module ") + vex::kModuleFileName +
                                  " (give it with --module or " + kModuleVariable + ")"
                            : "cannot find the transform module " + path;
    return false;
}

// The class factory is needed only for this one call and is released on return; on success the
// caller owns the reference put in transform.
HRESULT DxtModule::CreateTransform(IDXTransform** transform) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject_(vex::CLSID_DXTQuillframe, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IDXTransform::kIid, reinterpret_cast<void**>(transform));
}

HRESULT DxtModule::Register() { return registerServer_(); }
HRESULT DxtModule::Unregister() { return unregisterServer_(); }

std::string DescribeHresult(HRESULT hr) {
    struct Known {
        HRESULT hr;
        const char* text;
    };
    static const Known kKnown[] = {
        {INET_E_INVALID_URL, "the URL is not valid"},
        {INET_E_UNKNOWN_PROTOCOL, "only http, https and file URLs are supported"},
        {INET_E_CANNOT_CONNECT, "cannot connect to the server"},
        {INET_E_RESOURCE_NOT_FOUND, "the server or file was not found"},
        {INET_E_OBJECT_NOT_FOUND, "the server has no such file"},
        {INET_E_DATA_NOT_AVAILABLE, "no data is available"},
        {INET_E_DOWNLOAD_FAILURE, "the download failed"},
        {INET_E_CONNECTION_TIMEOUT, "the connection timed out"},
        {INET_E_INVALID_REQUEST, "the request is not valid"},
        {INET_E_SECURITY_PROBLEM, "a security problem"},
        {INET_E_REDIRECT_FAILED, "a redirection failed"},
        {E_OUTOFMEMORY, "out of memory"},
        {E_ACCESSDENIED, "access denied"},
        {E_INVALIDARG, "invalid argument"},
        {E_ABORT, "aborted"},
        {E_FAIL, "failed"},
    };
    char code[16];
    // The cast prints the bit pattern of a negative result: E_FAIL becomes "failed (0x80004005)".
    // A code outside the table gives "error" and the number, so the text is never empty.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    for (const Known& k : kKnown)
        if (k.hr == hr) return std::string(k.text) + " (" + code + ")";
    return std::string("error ") + code;
}

}  // namespace quillframe
