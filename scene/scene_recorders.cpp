/*
 * Builds a tag tree from the parser's callbacks and holds on to the mesh and texture plugs it
 * creates, so that results can be looked up or listed in file order. TagRead hangs a node under
 * the innermost body open on the calling thread, and BodyBegin and BodyEnd push and pop that
 * thread's stack. PlugsInTreeOrder flattens the tree into a list, which InOrder takes as the
 * ranking for the mesh plugs. Each recorder guards its own state with its own mutex.
 */
#include "scene/scene_recorders.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "container/plug.h"
#include "textures/txt_info.h"

namespace vex {

// ------------------------------------------------------------------ tag tree

SceneTagRecorder::Node* SceneTagRecorder::AddNode(const RFIPlug& plug) {
    auto node = std::make_unique<Node>();
    node->name = plug.Name();
    node->bits = plug.bodyLength;
    node->plug = &plug;
    Node* added = node.get();
    // A thread with no open body, including one seen here for the first time, adds its node as a
    // root.
    std::vector<Node*>& open = open_[std::this_thread::get_id()];
    (open.empty() ? roots_ : open.back()->children).push_back(std::move(node));
    // A later tag for the same plug address takes over this entry, while the older node stays in
    // the tree.
    byPlug_[&plug] = added;
    return added;
}

void SceneTagRecorder::TagRead(const RFIPlug& plug) {
    std::lock_guard<std::mutex> guard(mutex_);
    AddNode(plug);
}

void SceneTagRecorder::BodyBegin(const RFIPlug& plug) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = byPlug_.find(&plug);
    // A plug that was not made by the tag reader gets its node here.
    Node* node = found != byPlug_.end() ? found->second : AddNode(plug);
    // Tags read on this thread now become children of this node: with A open, B goes under A, and
    // after A's BodyEnd a tag C becomes A's sibling.
    open_[std::this_thread::get_id()].push_back(node);
}

void SceneTagRecorder::BodyEnd(const RFIPlug& plug) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Node*>& open = open_[std::this_thread::get_id()];
    assert(!open.empty());
    // Pops the innermost body without looking at the plug, so begin and end calls must nest on
    // each thread and come from the same one.
    if (!open.empty()) open.pop_back();
}

quillframe::Tag SceneTagRecorder::Convert(const Node& node) {
    quillframe::Tag out;
    out.name = node.name;
    out.bits = node.bits;
    for (const auto& child : node.children) out.children.push_back(Convert(*child));
    return out;
}

// Returns a deep copy made under the lock, so the caller can use it while parsing goes on.
std::vector<quillframe::Tag> SceneTagRecorder::Tree() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<quillframe::Tag> tree;
    for (const auto& root : roots_) tree.push_back(Convert(*root));
    return tree;
}

void SceneTagRecorder::CollectPlugs(const Node& node, std::vector<const RFIPlug*>& plugs) {
    plugs.push_back(node.plug);
    for (const auto& child : node.children) CollectPlugs(*child, plugs);
}

std::vector<const RFIPlug*> SceneTagRecorder::PlugsInTreeOrder() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<const RFIPlug*> plugs;
    for (const auto& root : roots_) CollectPlugs(*root, plugs);
    return plugs;
}

// -------------------------------------------------------------------- meshes

namespace {

// A "umf" plug that tells the recorder which unit it decodes into.
class RecordedUMFPlug : public RFIUMFPlug {
public:
    explicit RecordedUMFPlug(SceneMeshRecorder* recorder) : recorder_(recorder) {}
    DuTrans* CreateOutput() override {
        DuTrans* unit = RFIUMFPlug::CreateOutput();
        recorder_->NoteOutput(this, unit);
        return unit;
    }

private:
    SceneMeshRecorder* recorder_;  // outlives its plugs' reads
};

} // namespace

RFIPlug* SceneMeshRecorder::Create() {
    auto* plug = new (std::nothrow) RecordedUMFPlug(this);
    if (!plug) return nullptr;
    plug->SetTextureAccess(accessor_);
    plug->SetStreamedFile(file_);
    std::lock_guard<std::mutex> guard(mutex_);
    // Listed only after its setup, so InOrder never returns a half-prepared plug. The reference
    // held here keeps the pointers in Entry valid.
    plugs_.emplace_back(plug);
    return plug;
}

void SceneMeshRecorder::NoteOutput(const RFIUMFPlug* plug, DuTrans* unit) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A repeated call for one plug replaces the earlier unit.
    outputs_[plug] = unit;
}

std::vector<SceneMeshRecorder::Entry> SceneMeshRecorder::InOrder(const std::vector<const RFIPlug*>& order) {
    // Plugs take their own lock before the recorder's (NoteOutput): the
    // lists are copied here and the plugs locked by the caller without it.
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& plug : plugs_) {
            auto noted = outputs_.find(plug.get());
            entries.push_back(Entry{plug.get(), noted == outputs_.end() ? nullptr : noted->second});
        }
    }
    std::map<const RFIPlug*, size_t> rank;
    // If a plug occurs twice in the order, emplace keeps its first position.
    for (size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
    auto rankOf = [&](const Entry& e) {
        auto r = rank.find(e.plug);
        return r == rank.end() ? order.size() : r->second;
    };
    // Unlisted plugs all rank order.size(), and the stable sort keeps them as made: plugs made as
    // X, B, A with order {A, B} rank 2, 1, 0 and come out A, B, X.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return rankOf(a) < rankOf(b); });
    return entries;
}

// ------------------------------------------------------------------ textures

RFIPlug* SceneTextureRecorder::Create() {
    RFIPlug* plug = RFITxmPlugFactory::Create();
    if (!plug) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    plugs_.emplace_back(static_cast<RFITxmPlug*>(plug));
    return plug;
}

// One complete plug is enough when several describe the texture; a texture that no recorded plug
// describes gives false.
bool SceneTextureRecorder::IsComplete(const TxtInfo* txt) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& plug : plugs_)
        if (plug->Texture() == txt && plug->IsComplete() && txt->pixels) return true;
    return false;
}

} // namespace vex
