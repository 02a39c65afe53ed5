/*
 * Builds the constant tables that describe the module to COM: the type library, its interface
 * entry, the calls behind the dispatch ids, and the persisted properties. Each accessor fills a
 * function-local static on first use and then returns the same object, so callers may keep the
 * references. The tables are tied together only by the DISPID and IID constants, so a property
 * added to one has to be added to the others by hand.
 */
#include "component/type_library.h"

namespace vex {

using namespace platform;

namespace {

// The standard OLE Automation library, imported because it defines IDispatch, the base of the
// interface described below.
constexpr const char* kStdOle = "stdole2.tlb";

TypeDesc InterfaceType() {
    TypeDesc t;
    t.kind = TypeKind::kDualInterface;
    t.name = "IDXTQuillframe";
    t.guid = IID_IDXTQuillframe;
    t.help = "IDXTQuillframe Interface";
    t.baseInterface = IID_IDispatch;
    // In vtable order after IDispatch's seven slots.
    t.methods = {
        {DISPID_DXTurl, InvokeKind::kPropertyGet, "DXTurl", VT_BSTR, "pURL", "property DXTurl"},
        {DISPID_DXTurl, InvokeKind::kPropertyPut, "DXTurl", VT_BSTR, "pURL", "property DXTurl"},
        {DISPID_DXTAutoScale, InvokeKind::kPropertyPut, "DXTAutoScale", VT_BOOL, "flag", "property DXTAutoScale"},
        {DISPID_DXTAutoScale, InvokeKind::kPropertyGet, "DXTAutoScale", VT_BOOL, "flag", "property DXTAutoScale"},
        {DISPID_DXTquality, InvokeKind::kPropertyPut, "DXTquality", VT_R4, "flag", "property DXTquality"},
        {DISPID_DXTquality, InvokeKind::kPropertyGet, "DXTquality", VT_R4, "flag", "property DXTquality"},
    };
    return t;
}

// defaultInterface is the one a client gets for the class: the transform names its dual interface,
// the property page only IUnknown.
TypeDesc CoClass(const char* name, const CLSID& clsid, const char* help, const IID& defaultInterface) {
    TypeDesc t;
    t.kind = TypeKind::kCoClass;
    t.name = name;
    t.guid = clsid;
    t.help = help;
    t.defaultInterface = defaultInterface;
    return t;
}

TypeLibDesc MakeTypeLib() {
    TypeLibDesc lib;
    lib.name = "DXTQuillframeLib";
    lib.libid = LIBID_DXTQuillframeLib;
    lib.majorVersion = 1;
    lib.minorVersion = 0;
    lib.help = "DXTQuillframe 1.0 Type Library";
    lib.imports = {kStdOle};
    lib.types = {
        CoClass("DXTQuillframe", CLSID_DXTQuillframe, "DXTQuillframe Class", IID_IDXTQuillframe),
        InterfaceType(),
        CoClass("DXTQuillframeProp", CLSID_DXTQuillframeProp, "DXTQuillframeProp Class", IID_IUnknown),
    };
    return lib;
}

}  // namespace

const TypeLibDesc& QuillframeTypeLib() {
    static const TypeLibDesc lib = MakeTypeLib();
    return lib;
}

const TypeDesc& QuillframeInterfaceType() {
    // FindType's result is dereferenced unchecked, which holds because MakeTypeLib lists
    // InterfaceType() under this same IID. The reference points into the static library.
    static const TypeDesc& type = *QuillframeTypeLib().FindType(IID_IDXTQuillframe);
    return type;
}

const std::vector<DispBinding<IDXTQuillframe>>& QuillframeDispBindings() {
    // One row per accessor, keyed by id and invoke kind together, since a get and a put share
    // their id. The rows match InterfaceType's methods one for one.
    static const std::vector<DispBinding<IDXTQuillframe>> bindings = {
        {DISPID_DXTurl, InvokeKind::kPropertyGet, &DispGet<&IDXTQuillframe::get_DXTurl>},
        {DISPID_DXTurl, InvokeKind::kPropertyPut, &DispPut<&IDXTQuillframe::put_DXTurl>},
        {DISPID_DXTAutoScale, InvokeKind::kPropertyPut, &DispPut<&IDXTQuillframe::put_DXTAutoScale>},
        {DISPID_DXTAutoScale, InvokeKind::kPropertyGet, &DispGet<&IDXTQuillframe::get_DXTAutoScale>},
        {DISPID_DXTquality, InvokeKind::kPropertyPut, &DispPut<&IDXTQuillframe::put_DXTquality>},
        {DISPID_DXTquality, InvokeKind::kPropertyGet, &DispGet<&IDXTQuillframe::get_DXTquality>},
    };
    return bindings;
}

const std::vector<PropertyMapEntry>& QuillframePropertyMap() {
    // Row order is the bag order. All three rows name the same property page class.
    static const std::vector<PropertyMapEntry> map = {
        {u"DXTurl", DISPID_DXTurl, CLSID_DXTQuillframeProp, IID_IDispatch},
        {u"DXTAutoScale", DISPID_DXTAutoScale, CLSID_DXTQuillframeProp, IID_IDispatch},
        {u"DXTquality", DISPID_DXTquality, CLSID_DXTQuillframeProp, IID_IDispatch},
    };
    return map;
}

}  // namespace vex
