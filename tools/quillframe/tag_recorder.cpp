/*
 * Builds a tree of tags from callbacks that may arrive on several threads. TagRead adds a node
 * under the innermost body open on the calling thread, while BodyBegin and BodyEnd push and pop
 * that thread's stack. One mutex guards the tree, the plug lookup and the stacks, and the readers
 * copy results out under it.
 */
#include "tag_recorder.h"

#include <cassert>

#include "container/plug.h"

namespace quillframe {

// The caller must hold mutex_, which is not recursive. Nodes are held by unique_ptr, so the raw
// pointers in byPlug_ and open_ stay valid when a vector of children grows.
TagRecorder::Node* TagRecorder::AddNode(const vex::RFIPlug& plug) {
    auto node = std::make_unique<Node>();
    node->name = plug.Name();
    node->bits = plug.bodyLength;
    node->plug = &plug;
    Node* added = node.get();
    std::vector<Node*>& open = open_[std::this_thread::get_id()];
    (open.empty() ? roots_ : open.back()->children).push_back(std::move(node));
    byPlug_[&plug] = added;
    return added;
}

void TagRecorder::TagRead(const vex::RFIPlug& plug) {
    std::lock_guard<std::mutex> guard(mutex_);
    AddNode(plug);
}

void TagRecorder::BodyBegin(const vex::RFIPlug& plug) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = byPlug_.find(&plug);
    // A plug that was not made by the tag reader gets its node here.
    Node* node = found != byPlug_.end() ? found->second : AddNode(plug);
    open_[std::this_thread::get_id()].push_back(node);
}

void TagRecorder::BodyEnd(const vex::RFIPlug& plug) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Node*>& open = open_[std::this_thread::get_id()];
    assert(!open.empty());
    // Pops the innermost body without comparing it to the plug, so begin and end calls must nest
    // on each thread.
    if (!open.empty()) open.pop_back();
}

TagNode TagRecorder::Convert(const Node& node) {
    TagNode out;
    out.name = node.name;
    out.bits = node.bits;
    for (const auto& child : node.children) out.children.push_back(Convert(*child));
    return out;
}

std::vector<TagNode> TagRecorder::Tree() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<TagNode> tree;
    for (const auto& root : roots_) tree.push_back(Convert(*root));
    return tree;
}

void TagRecorder::CollectPlugs(const Node& node, std::vector<const vex::RFIPlug*>& plugs) {
    plugs.push_back(node.plug);
    for (const auto& child : node.children) CollectPlugs(*child, plugs);
}

std::vector<const vex::RFIPlug*> TagRecorder::PlugsInTreeOrder() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<const vex::RFIPlug*> plugs;
    for (const auto& root : roots_) CollectPlugs(*root, plugs);
    return plugs;
}

} // namespace quillframe
