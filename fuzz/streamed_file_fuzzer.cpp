// A whole file through the public reader, as `quillframe info` and a
// download read it: the bytes are fed in slices (seeded by the data) while
// the parse thread decodes them (and once more without a parse thread,
// decoding in feed() itself, as the browser viewer reads), frames are
// taken while they arrive, and
// after the end frames run until every picture is decoded; then the level
// of detail moves through several qualities and a face budget, each shown
// in a frame with geometry and normals.
#include <cstdint>
#include <cstring>

#include <quillframe/quillframe.h>

#include "fuzz/fuzz_support.h"

namespace {

// Larger inputs add time, not paths.
constexpr size_t kMaxInputBytes = 1 << 20;
// Frames after the end of the read that may still decode pictures.
constexpr int32_t kMaxPictureFrames = 64;
constexpr float kQualities[] = {0.0f, 0.5f, 1.0f};
// A frame every this many slices while the bytes arrive.
constexpr size_t kFrameEvery = 4;

quillframe::FrameOptions WithGeometry() {
    quillframe::FrameOptions options;
    options.geometry = true;
    options.normals = true;
    return options;
}

// One read of the input: with a parse thread, or decoding in feed() itself.
void ReadInput(const uint8_t* data, size_t size, bool parseThread) {
    try {
        quillframe::ReaderOptions options;
        options.parse_thread = parseThread;
        quillframe::Reader reader(options);
        qf_fuzz::Slicer slicer(data, size < 16 ? size : 16);
        size_t slices = 0;
        for (size_t at = 0; at < size; ++slices) {
            size_t n = slicer.Next();
            if (n > size - at) n = size - at;
            reader.feed(data + at, n);
            at += n;
            if (slices % kFrameEvery == 0) (void)reader.frame();
        }
        reader.finish();
        reader.wait();
        quillframe::Frame frame = reader.frame(WithGeometry());
        for (int32_t i = 0; i < kMaxPictureFrames && !frame.complete && !frame.refused; ++i) frame = reader.frame();
        for (float quality : kQualities) {
            reader.set_quality(quality);
            (void)reader.frame(WithGeometry());
        }
        reader.set_face_budget(static_cast<int64_t>(size));
        (void)reader.frame(WithGeometry());
    } catch (const quillframe::Error&) {
        // Refused or incomplete reads raise only where the API says so.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInputBytes) return 0;
    for (bool parseThread : {true, false}) ReadInput(data, size, parseThread);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return qf_fuzz::MutateKeepingTagLengths(data, size, maxSize, seed);
}
