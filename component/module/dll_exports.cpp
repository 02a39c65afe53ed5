// The entry points of the shared module: the only symbols it exports.
#include "component/quillframe_dxt.h"
#include "component/registration.h"
#include "component/type_library.h"

using namespace vex;
using namespace vex::platform;

namespace {

// Process attach and detach: the module object gets the object map and the
// library's own path.
__attribute__((constructor)) void AttachModule() {
    InitQuillframeModule(ModuleFileName(reinterpret_cast<const void*>(&AttachModule)));
}
__attribute__((destructor)) void DetachModule() { TermQuillframeModule(); }

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return QuillframeModule().GetClassObject(clsid, iid, object);
}

HRESULT DllCanUnloadNow() { return QuillframeModule().CanUnloadNow(); }

HRESULT DllRegisterServer() { return QuillframeModule().RegisterServer(&QuillframeTypeLib()); }

HRESULT DllUnregisterServer() { return QuillframeModule().UnregisterServer(); }

}  // extern "C"
