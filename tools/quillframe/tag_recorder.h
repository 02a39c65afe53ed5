// Records the tag tree as the tag reader goes through a file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "container/tag_observer.h"
#include "info_report.h"

namespace quillframe {

class TagRecorder : public vex::TagObserver {
public:
    void TagRead(const vex::RFIPlug& plug) override;
    void BodyBegin(const vex::RFIPlug& plug) override;
    void BodyEnd(const vex::RFIPlug& plug) override;

    std::vector<TagNode> Tree() const;
    // The plugs of the tree's tags in file order (depth first, each tag
    // before the tags in its body); pointers for identity only.
    std::vector<const vex::RFIPlug*> PlugsInTreeOrder() const;

private:
    struct Node {
        std::string name;
        int32_t bits;
        const vex::RFIPlug* plug;  // identity only, never followed
        std::vector<std::unique_ptr<Node>> children;
    };

    Node* AddNode(const vex::RFIPlug& plug);
    static TagNode Convert(const Node& node);
    static void CollectPlugs(const Node& node, std::vector<const vex::RFIPlug*>& plugs);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> roots_;
    // The latest node made for each plug: a body may be read on another
    // thread than its header, so the node is found through the plug.
    std::map<const vex::RFIPlug*, Node*> byPlug_;
    // The bodies open on each thread, innermost last.
    std::map<std::thread::id, std::vector<Node*>> open_;
};

} // namespace quillframe
