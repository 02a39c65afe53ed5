// The streamed file: what the owner holds for one scene file. It reads the
// file on a parse thread while the bytes arrive and, frame by frame, hands
// the owner the display units that the plugs read so far can produce.
#pragma once

#include <cstdint>

#include "container/hist_file_reader.h"
#include "container/registry.h"
#include "mesh/umf_plug.h"
#include "runtime/array.h"
#include "runtime/geometry.h"
#include "runtime/refobj.h"

namespace vex {

class BitStream;
class DuTrans;
class RFIDuTransPlug;
class RFIGroupBase;
class RFIQfxPlug;
class RFTxtLoadManager;
class TxtCache;
class TxtCacheAccess;

// The display-unit factory and the attribute plug factories of the
// compressed meshes come from the RFIMeshFileBase part.
class RFIHistFile : public RFIMeshFileBase {
public:
    // The stream is not owned; in the component it is a PipeBitStream over
    // the download's pipe. The attribute factories are installed here.
    explicit RFIHistFile(BitStream* stream);
    // Waits for the parse thread, then releases the plug tree while the
    // texture cache it refers to still exists.
    ~RFIHistFile() override;

    // Makes sure the texture cache and its accessor exist, then
    // registers the factories of "gp", "vex", "qfx", "jpeg", "bbox", "txm"
    // and "umf", in this order.
    virtual void RegisterFactories(PlugRegistry& plugs);

    // Uses the owner's cache (not owned) through a new accessor, replacing
    // any earlier cache and accessor. Call before StartParse.
    void SetTextureCache(TxtCache* cache);

    // Makes the reader ready to read the stream: the factories, the
    // registry and the root's signatures. StartParse does it first.
    void PrepareParse();
    // Starts reading the stream (see RFIFile::StartRead): RFINoThreadX when
    // threaded is set, no thread can be made and allowNoThread is clear.
    void StartParse(bool threaded, bool allowNoThread);

    // The scene's top group once the root and its nested tag are known.
    RFIGroupBase* GetGroup();

    // Collects the units of plugs that finished since the last frame into
    // units (detached: the caller owns them) and, when provisionalUnits is
    // given, the units still arriving (emptied first); those stay locked,
    // as does the texture cache, until EndFrame.
    void BeginFrame(Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits);
    void EndFrame();
    // BeginFrame(units, none), then EndFrame().
    void Update(Array<DuTrans*>& units);

    // The first complete bounding box a frame found in the scene.
    bool GetBBox(Box& out) const;
    // The root plug when it is a "qfx" root, else null.
    RFIQfxPlug* GetQfxRoot() const;
    // Texture images still wait for decoding.
    bool HasPendingTextures() const;
    // Waits until the read has ended (RFIFile::Join).
    void Join(bool rethrow);

    RFIGroupBase* group = nullptr;   // not counted: the tree holds it
    Array<RFIDuTransPlug*> arriving; // locked by the current frame, one reference each
    bool inFrame = false;
    BitStream* stream;               // not owned
    RFIHistFileReader reader;
    PlugRegistry registry;
    OwnPtr<TxtCacheAccess> accessor;
    OwnPtr<TxtCache> textureCache;
    OwnPtr<RFTxtLoadManager> loadManager;  // made on first need
    Box sceneBox;
    bool sceneBoxValid = false;

private:
    void Collect(RFIGroupBase& from, Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits);
    void CollectFinished(RFIPlug& plug, Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits);
    void CollectArriving(RFIPlug& plug, Array<DuTrans*>& units, Array<DuTrans*>* provisionalUnits);
    RFTxtLoadManager& LoadManager();
};

// Installs the attribute plug factories of compressed meshes, in their
// registration order.
void AddAttributeFactories(RFIMeshFileBase& file);

} // namespace vex
