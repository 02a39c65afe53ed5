/*
 * Describes the module's two COM classes to the module object that the exported entry points use.
 * The object map pairs each class id with its creator function and its registry script, and
 * InitQuillframeModule hands that map to the module when the library is loaded. The scripts and
 * the module are function-local statics, built on first use and then shared by all callers.
 */
#include "component/registration.h"

#include "component/dxt_quillframe.h"
#include "component/prop_page.h"
#include "component/quillframe_dxt.h"
#include "platform/dxtrans.h"

namespace vex {

using namespace platform;

namespace {

constexpr const char* kProgId = "DX3DTransform.Tarnwick.Quillframe.1";
constexpr const char* kIndependentProgId = "DX3DTransform.Tarnwick.Quillframe";
constexpr const char* kTransformName = "Quillframe";
constexpr const char* kPageProgId = "DXPropPage.Tarnwick.Quillframe.1";
constexpr const char* kPageIndependentProgId = "DXPropPage.Tarnwick.Quillframe";
constexpr const char* kPageName = "Quillframe DXT Properties";
constexpr const char* kThreadingModel = "ThreadingModel";
constexpr const char* kApartment = "Apartment";
constexpr const char* kModule = "%MODULE%";

// Joins with a single backslash, the registry's separator: "CLSID" and "ProgID" give
// "CLSID\ProgID".
std::string Sub(const std::string& key, const std::string& name) { return key + "\\" + name; }

RegistryScriptEntry Key(std::string key, std::string value, uint32_t flags = 0) {
    return RegistryScriptEntry{std::move(key), std::move(value), {}, flags};
}
// The missing value means the key has no default value at all, which is not the same as Key with
// an empty string.
RegistryScriptEntry EmptyKey(std::string key, uint32_t flags = 0) {
    return RegistryScriptEntry{std::move(key), std::nullopt, {}, flags};
}
// COM reads the library's path from this key's default value and the threading model from a named
// value beside it.
RegistryScriptEntry ServerKey(const std::string& classKey) {
    return RegistryScriptEntry{Sub(classKey, "InprocServer32"), kModule, {{kThreadingModel, kApartment}}, 0};
}

// The version-independent id leads to the current one through CurVer, and both lead to the class
// id. The CLSID parent is marked kRegNoRemove because other components keep their classes under
// it; only the class's own subkey may be replaced. The bitmap value comes out as "%MODULE%,235"
// before the placeholder is filled in.
RegistryScript MakeTransformScript() {
    const std::string clsid = GuidToString(CLSID_DXTQuillframe);
    const std::string classKey = Sub("CLSID", clsid);
    return {
        Key(kProgId, kTransformName),
        Key(Sub(kProgId, "CLSID"), clsid),
        Key(kIndependentProgId, kTransformName),
        Key(Sub(kIndependentProgId, "CurVer"), kProgId),
        Key(Sub(kIndependentProgId, "CLSID"), clsid),
        EmptyKey("CLSID", kRegNoRemove),
        Key(classKey, kTransformName, kRegReplace),
        Key(Sub(classKey, "ProgID"), kProgId),
        Key(Sub(classKey, "VersionIndependentProgID"), kIndependentProgId),
        EmptyKey(Sub(classKey, "Programmable"), kRegReplace),
        ServerKey(classKey),
        Key(Sub(classKey, "ToolBoxBitmap32"), std::string(kModule) + "," + std::to_string(kToolboxBitmapId)),
    };
}

RegistryScript MakePageScript() {
    const std::string clsid = GuidToString(CLSID_DXTQuillframeProp);
    const std::string classKey = Sub("CLSID", clsid);
    return {
        Key(kPageProgId, kPageName),
        Key(Sub(kPageProgId, "CLSID"), clsid),
        Key(kPageIndependentProgId, kPageName),
        Key(Sub(kPageIndependentProgId, "CurVer"), kPageProgId),
        EmptyKey("CLSID", kRegNoRemove),
        Key(classKey, kPageName, kRegReplace),
        EmptyKey(Sub(classKey, "Programmable"), kRegReplace),
        ServerKey(classKey),
    };
}

}  // namespace

// The object map stores the address of this script, so it has to be a static and not a temporary.
const RegistryScript& TransformRegistryScript() {
    static const RegistryScript script = MakeTransformScript();
    return script;
}

const RegistryScript& PageRegistryScript() {
    static const RegistryScript script = MakePageScript();
    return script;
}

// Only the transform is listed under a component category, the one for 3D transforms; the page's
// list is empty.
std::vector<ObjectMapEntry> QuillframeObjectMap() {
    return {
        {CLSID_DXTQuillframe, &CreateDXTQuillframe, &TransformRegistryScript(), {CATID_DX3DTransform}},
        {CLSID_DXTQuillframeProp, &CreateDXTQuillframeProp, &PageRegistryScript(), {}},
    };
}

// Being local, the object is constructed on the first call, so the library's load-time constructor
// can use it whatever the order of static initialisation.
Module& QuillframeModule() {
    static Module module;
    return module;
}

void InitQuillframeModule(const std::string& modulePath) { QuillframeModule().Init(QuillframeObjectMap(), modulePath); }

void TermQuillframeModule() { QuillframeModule().Term(); }

}  // namespace vex
