// Optional hook that sees every tag the tag reader handles, for tools that
// show the structure of a file. A registry without an observer pays one
// null test per tag.
#pragma once

namespace vex {

class RFIPlug;

// Parse threads of multiplexed groups call the observer concurrently: an
// implementation that keeps shared state guards it itself. A plug's body
// may be read on another thread than the one that read its header.
class TagObserver {
public:
    virtual ~TagObserver() = default;
    // A tag header was read and its plug named and sized.
    virtual void TagRead(const RFIPlug& plug) {}
    // The plug starts reading its body on the calling thread.
    virtual void BodyBegin(const RFIPlug& plug) {}
    // The body has ended; called for every BodyBegin, also when the body failed.
    virtual void BodyEnd(const RFIPlug& plug) {}
};

// Pairs an observer's BodyBegin with BodyEnd however the body ends; does
// nothing without an observer.
class TagBodyNotice {
public:
    TagBodyNotice(TagObserver* observer, const RFIPlug& plug) : observer_(observer), plug_(plug) {
        if (observer_) observer_->BodyBegin(plug_);
    }
    TagBodyNotice(const TagBodyNotice&) = delete;
    TagBodyNotice& operator=(const TagBodyNotice&) = delete;
    ~TagBodyNotice() {
        if (observer_) observer_->BodyEnd(plug_);
    }

private:
    TagObserver* observer_;
    const RFIPlug& plug_;
};

} // namespace vex
