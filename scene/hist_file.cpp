#include "scene/hist_file.h"

#include <cassert>

#include "container/bbox_plug.h"
#include "container/group_plug.h"
#include "container/vers_plug.h"
#include "display/du_trans.h"
#include "streams/bitstream.h"
#include "textures/jpeg_plug.h"
#include "textures/txm_plug.h"
#include "textures/txt_cache.h"
#include "textures/txt_load_manager.h"
#include "textures/vtxt_plug.h"

namespace vex {

namespace {
constexpr const char* kJpegTagName = "jpeg";
} // namespace

RFIHistFile::RFIHistFile(BitStream* stream_) : stream(stream_) {
    assert(stream != nullptr);
    AddAttributeFactories(*this);
}

RFIHistFile::~RFIHistFile() {
    // The read must be over before the objects it uses are torn down. Passing false keeps a read
    // error from being thrown out of the destructor.
    reader.Join(false);
    // Plugs refer to the accessor and their textures to the cache: the tree
    // and the load manager's references go first.
    group = nullptr;
    reader.root = nullptr;
    loadManager = nullptr;
}

void RFIHistFile::RegisterFactories(PlugRegistry& plugs) {
    // A cache set by the caller is kept; otherwise one is made here. The accessor must exist
    // before the texture and mesh factories below, which are given its pointer.
    if (!textureCache) textureCache = new TxtCache();
    if (!accessor) accessor = new TxtCacheAccess(textureCache.get());
    plugs.Register(RFIGpPlug::kTagName, new RFIPlugFactoryTmpl<RFIGpPlug>());
    plugs.Register(RFIVexPlug::kTagName, new RFIPlugFactoryTmpl<RFIVexPlug>());
    plugs.Register(RFIQfxPlug::kTagName, new RFIPlugFactoryTmpl<RFIQfxPlug>());
    plugs.Register(kJpegTagName, new RFIPlugFactoryTmpl<RFIJpegPlug>());
    plugs.Register(RFIBBoxPlug::kTagName, new RFIPlugFactoryTmpl<RFIBBoxPlug>());
    plugs.Register(RFITxmPlug::kTagName, new RFITxmPlugFactory(accessor.get()));
    plugs.Register(RFIUMFPlug::kTagName, new RFIUMFPlugFactory(accessor.get(), this));
}

void RFIHistFile::SetTextureCache(TxtCache* cache) {
    assert(!reader.started);
    // The accessor points at the cache about to be replaced, so it goes first. With a null cache
    // both stay empty until RegisterFactories makes them.
    accessor = nullptr;
    textureCache = OwnPtr<TxtCache>(cache, false);
    if (cache) accessor = new TxtCacheAccess(cache);
}

void RFIHistFile::PrepareParse() {
    stream->Reset(kModeRead);
    group = nullptr;
    RegisterFactories(registry);
    reader.signature1 = RFIVexPlug::kTagName;
    reader.signature2 = RFIQfxPlug::kTagName;
    reader.registry = &registry;
}

void RFIHistFile::StartParse(bool threaded, bool allowNoThread) {
    PrepareParse();
    reader.StartRead(*stream, threaded, allowNoThread);
}

// Gives null until the root and its nested top group have appeared, so callers simply try again
// next frame. Once found, the pointer is cached.
RFIGroupBase* RFIHistFile::GetGroup() {
    if (group) return group;
    RefPtr<RFIPlug> root = reader.SharedRoot();
    auto* scene = dynamic_cast<RFIRootPlug*>(root.get());
    if (!scene) return nullptr;
    RefPtr<RFIPlug> top = scene->nested.SharedRoot();
    // Not counted: the root, which the reader holds, holds the group.
    group = dynamic_cast<RFIGroupBase*>(top.get());
    return group;
}

void RFIHistFile::BeginFrame(Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits) {
    assert(!inFrame);
    if (provisionalUnits) provisionalUnits->SetCount(0);
    if (RFIGroupBase* top = GetGroup()) Collect(*top, units, provisionalUnits);
    // Until EndFrame the parse threads' texture plugs keep off the cache.
    if (accessor) accessor->Lock();
    inFrame = true;
    // One step per frame, taken while the cache lock is held.
    if (loadManager) loadManager->Step();
}

void RFIHistFile::EndFrame() {
    assert(inFrame);
    inFrame = false;
    if (accessor) accessor->Unlock();
    for (RFIDuTransPlug* plug : arriving) {
        // Unlocking comes before the release, which may drop the last reference and destroy the
        // plug along with its lock.
        plug->UnlockOutput();
        plug->Release();
    }
    arriving.SetCount(0);
}

void RFIHistFile::Update(Array<DuTrans*>& units) {
    BeginFrame(units, nullptr);
    EndFrame();
}

// The finished plugs are handed over with a reference each, released when
// this group's collection ends; the arriving ones stay with the group.
void RFIHistFile::Collect(RFIGroupBase& from, Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits) {
    PlugRefs finished;
    Array<RFIPlug*> pending;
    from.TakePlugs(finished, pending);
    for (const RefPtr<RFIPlug>& plug : finished)
        if (plug) CollectFinished(*plug, units, provisionalUnits);
    for (RFIPlug* plug : pending) CollectArriving(*plug, units, provisionalUnits);
}

void RFIHistFile::CollectFinished(RFIPlug& plug, Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits) {
    if (auto* texture = dynamic_cast<RFIVtxtPlug*>(&plug)) {
        LoadManager().Add(texture);
    } else if (auto* mesh = dynamic_cast<RFIDuTransPlug*>(&plug)) {
        // The unit moves out of its plug into the caller's list; a plug without output adds
        // nothing.
        if (DuTrans* unit = mesh->DetachOutput(true)) units.Append(unit);
    } else if (auto* inner = dynamic_cast<RFIGroupBase*>(&plug)) {
        Collect(*inner, units, provisionalUnits);
    } else if (!sceneBoxValid) {
        // The first box that can be read becomes the scene's; later ones are not looked at.
        if (auto* box = dynamic_cast<RFIBBoxPlug*>(&plug)) sceneBoxValid = box->GetBox(sceneBox);
    }
}

void RFIHistFile::CollectArriving(RFIPlug& plug, Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits) {
    if (auto* texture = dynamic_cast<RFIVtxtPlug*>(&plug)) {
        LoadManager().Add(texture);
    } else if (auto* mesh = dynamic_cast<RFIDuTransPlug*>(&plug)) {
        arriving.Reserve(arriving.count() + 1);  // nothing can fail with the lock held
        DuTrans* unit = mesh->LockOutput(true);
        if (!unit) return;
        // The lock stays held until EndFrame, and so does a reference: the
        // group that holds the plug may be released before.
        mesh->AddRef();
        arriving.Append(mesh);
        if (provisionalUnits) provisionalUnits->Append(unit);
    } else if (auto* inner = dynamic_cast<RFIGroupBase*>(&plug)) {
        // A group still arriving can already hold finished plugs, so it is walked like any other
        // and those units are handed over now.
        Collect(*inner, units, provisionalUnits);
    }
}

RFTxtLoadManager& RFIHistFile::LoadManager() {
    // Made when the first texture arrives; until then HasPendingTextures reports false.
    if (!loadManager) loadManager = new RFTxtLoadManager();
    return *loadManager;
}

bool RFIHistFile::GetBBox(Box& out) const {
    // On false, out is left untouched.
    if (!sceneBoxValid) return false;
    out = sceneBox;
    return true;
}

RFIQfxPlug* RFIHistFile::GetQfxRoot() const {
    // The result is not counted: the local reference ends here, and the pointer then relies on the
    // reader still holding the root. It is null when there is no root yet or it is of another
    // type.
    RefPtr<RFIPlug> root = reader.SharedRoot();
    return dynamic_cast<RFIQfxPlug*>(root.get());
}

bool RFIHistFile::HasPendingTextures() const { return loadManager && loadManager->Pending(); }

void RFIHistFile::Join(bool rethrow) { reader.Join(rethrow); }

} // namespace vex
