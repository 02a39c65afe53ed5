// What a reader of a whole scene keeps beside the streamed file: the tag
// tree as the tag reader goes through the file, every "umf" plug with the
// display unit it decodes into (so that meshes come out in file order,
// whatever order the frames collected them in), and every "txm" plug (so
// that a texture can say whether its picture arrived whole).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "container/tag_observer.h"
#include "mesh/umf_plug.h"
#include "quillframe/quillframe.h"
#include "runtime/refobj.h"
#include "textures/txm_plug.h"

namespace vex {

class TxtInfo;

class SceneTagRecorder : public TagObserver {
public:
    void TagRead(const RFIPlug& plug) override;
    void BodyBegin(const RFIPlug& plug) override;
    void BodyEnd(const RFIPlug& plug) override;

    std::vector<quillframe::Tag> Tree() const;
    // The plugs of the tree's tags in file order (depth first, each tag
    // before the tags in its body); pointers for identity only.
    std::vector<const RFIPlug*> PlugsInTreeOrder() const;

private:
    struct Node {
        std::string name;
        int32_t bits;
        const RFIPlug* plug;  // identity only, never followed
        std::vector<std::unique_ptr<Node>> children;
    };

    Node* AddNode(const RFIPlug& plug);
    static quillframe::Tag Convert(const Node& node);
    static void CollectPlugs(const Node& node, std::vector<const RFIPlug*>& plugs);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> roots_;
    // The latest node made for each plug: a body may be read on another
    // thread than its header, so the node is found through the plug.
    std::map<const RFIPlug*, Node*> byPlug_;
    // The bodies open on each thread, innermost last.
    std::map<std::thread::id, std::vector<Node*>> open_;
};

// Makes the "umf" plugs as the standard factory does and keeps them.
class SceneMeshRecorder : public RFIPlugFactory {
public:
    SceneMeshRecorder(TxtCacheAccess* accessor, RFIMeshFileBase* file) : accessor_(accessor), file_(file) {}

    RFIPlug* Create() override;
    // A recorded plug made its output unit.
    void NoteOutput(const RFIUMFPlug* plug, DuTrans* unit);

    struct Entry {
        RFIUMFPlug* plug;
        DuTrans* unit;  // the unit the plug made last, or null
    };
    // Every recorded plug in the order of `order` (plugs it does not list
    // follow in the order they were made).
    std::vector<Entry> InOrder(const std::vector<const RFIPlug*>& order);

private:
    TxtCacheAccess* accessor_;
    RFIMeshFileBase* file_;
    std::mutex mutex_;  // parse threads of multiplexed groups make plugs concurrently
    std::vector<RefPtr<RFIUMFPlug>> plugs_;
    std::map<const RFIUMFPlug*, DuTrans*> outputs_;
};

// Makes the "txm" plugs as the standard factory does and keeps them.
class SceneTextureRecorder : public RFITxmPlugFactory {
public:
    explicit SceneTextureRecorder(TxtCacheAccess* accessor) : RFITxmPlugFactory(accessor) {}

    RFIPlug* Create() override;
    // A texture map describes the texture and all of its picture's bytes arrived.
    bool IsComplete(const TxtInfo* txt);

private:
    std::mutex mutex_;
    std::vector<RefPtr<RFITxmPlug>> plugs_;
};

} // namespace vex
