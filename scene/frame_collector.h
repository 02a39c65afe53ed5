// Frames of a streamed file as a viewer takes them: the display units
// decoded so far, gathered into one collection, and the level of detail of
// the whole scene once the file is read. The component's execution and the
// public reader (quillframe::Reader) both take their frames here.
#pragma once

#include <cstdint>

#include "display/du_trans_coll.h"
#include "runtime/array.h"
#include "runtime/geometry.h"

namespace vex {

class DuTrans;
class RFIHistFile;

class FrameCollector {
public:
    // The file is not owned and must outlive the collector's frames.
    explicit FrameCollector(RFIHistFile& file) : file_(file) {}
    FrameCollector(const FrameCollector&) = delete;
    FrameCollector& operator=(const FrameCollector&) = delete;
    ~FrameCollector();

    // The file's reader was started and its read has ended.
    bool ReadEnded() const;
    // The read has ended and no picture waits to be decoded.
    bool Complete() const;

    // Takes a frame. While the read goes on: the units that finished move
    // into `units`; with `arriving` given (emptied first), the units still
    // arriving are listed there and stay locked, with the texture cache,
    // until EndFrame (the result is then true: a frame is open). After the
    // read: the remaining units are collected, every picture gets one
    // decoding step, nothing stays locked, the face totals are taken, and
    // the result is false.
    bool BeginFrame(Array<DuTrans*>* arriving);
    // Ends a frame BeginFrame left open.
    void EndFrame();

    // The level of detail, once Complete(): quality 0 puts every unit at its
    // base face count, 1 at its maximum (target = trunc((max - base) x
    // quality + base), clamped by the collection); or a face total. Units
    // without history count with their fixed faces. Both return the faces
    // shown.
    int64_t SetQuality(double quality);
    int64_t SetFaceBudget(int64_t faces);

    // The finished units, owned.
    DuTransColl units;
    int64_t baseFaceTotal = 0;  // taken once the read has ended
    int64_t maxFaceTotal = 0;

private:
    int64_t FixedFaces() const;

    RFIHistFile& file_;
    bool frameOpen_ = false;
};

} // namespace vex
