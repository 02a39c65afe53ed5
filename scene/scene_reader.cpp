#include "scene/scene_reader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "textures/txm_plug.h"

namespace vex {

namespace {

constexpr int32_t kPipeBytes = 1024;  // grows as the feeder needs
// The parser takes what the pipe holds, up to this much, at each refill
// (rather than a few bytes, or waiting until a full buffer arrived).
constexpr int32_t kStreamBytes = 1 << 16;
// How long a feeder that is ahead of the parser sleeps before it looks again.
constexpr auto kFeedPause = std::chrono::microseconds(200);
// Bytes given to the pipe at once.
constexpr size_t kPieceBytes = 1 << 20;

} // namespace

void RecordingHistFile::RegisterFactories(PlugRegistry& plugs) {
    RFIHistFile::RegisterFactories(plugs);
    meshes = new SceneMeshRecorder(accessor.get(), this);
    textures = new SceneTextureRecorder(accessor.get());
    plugs.Register(RFIUMFPlug::kTagName, meshes.get());
    plugs.Register(RFITxmPlug::kTagName, textures.get());
    plugs.observer = tags_;
}

SceneReader::SceneReader(bool threaded)
    : pipe(kPipeBytes), stream(&pipe, kStreamBytes), file(&stream, &tags), frames(file), threaded_(threaded) {
    pipe.SetFill(false);
    if (threaded_) {
        file.StartParse(true, false);
        return;
    }
    file.PrepareParse();
    fed_ = new RFIFedFileReader(file.reader, stream, pipe);
}

SceneReader::~SceneReader() {
    try {
        Cancel();
    } catch (...) {
        // Only a foreign failure (memory) of the read's end: nothing to keep.
    }
    file.Join(false);
}

bool SceneReader::Feed(const uint8_t* bytes, size_t size) {
    if (finished_ || cancelled_) return false;
    bytesFed_ += size;
    while (size > 0 && !ReadEnded()) {
        while (threaded_ && pipe.Available() > kMaxPendingBytes && !ReadEnded() && !cancelled_)
            std::this_thread::sleep_for(kFeedPause);
        int32_t n = static_cast<int32_t>(std::min(size, kPieceBytes));
        // A pipe that has ended (the parser stopped early) takes nothing more.
        if (pipe.Write(bytes, n, true) == 0) return true;
        if (fed_) fed_->Fed(bytes, static_cast<size_t>(n));
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SceneReader::Finish() {
    if (finished_) return;
    finished_ = true;
    pipe.SetEnd();
    if (fed_ && !cancelled_) fed_->Ended();
}

void SceneReader::Cancel() {
    cancelled_ = true;
    pipe.Cancel();
    // A read that has not begun stays unread, as with a parse thread that
    // had not seen a byte.
    if (fed_ && fed_->stepping()) fed_->Ended();
}

void SceneReader::Join() {
    if (!file.reader.started) return;
    file.Join(false);
}

void SceneReader::DecodePictures(int64_t maxFrames) {
    for (int64_t n = 0; n < maxFrames && ReadEnded(); ++n) {
        frames.BeginFrame(nullptr);
        if (!file.HasPendingTextures()) break;
    }
}

} // namespace vex
