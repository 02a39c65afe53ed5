#include "streamed_read.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "display/du_trans.h"
#include "mesh/umf_plug.h"
#include "textures/txm_plug.h"

namespace quillframe {

namespace {

constexpr int32_t kPipeBytes = 1024;  // the component's pipe
// While the parse thread waits for data, frames come at most this often.
constexpr auto kFramePause = std::chrono::milliseconds(1);
// Frames after the end of the read that may still decode pictures; far more
// than any picture needs, so that nothing can keep the tool running.
constexpr int64_t kMaxDecodeFrames = 1000000;

// The download: slices of the file into the pipe, then its end.
void Feed(vex::BytePipe& pipe, const uint8_t* bytes, size_t size, size_t slice) {
    for (size_t at = 0; at < size; at += slice) {
        size_t n = std::min(slice, size - at);
        pipe.Write(bytes + at, static_cast<int32_t>(n), true);
    }
    pipe.SetEnd();
}

void Frame(ToolFile& file, std::vector<vex::DuTrans*>& units) {
    vex::Array<vex::DuTrans*> finished;
    file.Update(finished);
    for (vex::DuTrans* unit : finished) units.push_back(unit);
}

} // namespace

void ToolFile::RegisterFactories(vex::PlugRegistry& plugs) {
    vex::RFIHistFile::RegisterFactories(plugs);
    meshes = new MeshRecorder(accessor.get(), this);
    textures = new TextureRecorder(accessor.get());
    plugs.Register(vex::RFIUMFPlug::kTagName, meshes.get());
    plugs.Register(vex::RFITxmPlug::kTagName, textures.get());
    plugs.observer = tags_;
}

StreamedRead::StreamedRead() : pipe(kPipeBytes), stream(&pipe, 0), file(&stream, &tags) {}

StreamedRead::~StreamedRead() {
    pipe.Cancel();
    file.Join(false);
    for (vex::DuTrans* unit : units) delete unit;
}

bool StreamedRead::Run(const uint8_t* bytes, size_t size, std::optional<int32_t> slice) {
    try {
        file.StartParse(true, false);
    } catch (const vex::RFINoThreadX&) {
        return false;
    }
    size_t sliceBytes = slice ? static_cast<size_t>(*slice) : std::max<size_t>(size, 1);
    std::thread download(Feed, std::ref(pipe), bytes, size, sliceBytes);
    while (!file.reader.done.signalled()) {
        Frame(file, units);
        std::this_thread::sleep_for(kFramePause);
    }
    download.join();
    file.Join(false);
    // The last frame collects what the end of the read finished; pictures
    // then decode a step per frame.
    Frame(file, units);
    for (int64_t frames = 0; file.HasPendingTextures() && frames < kMaxDecodeFrames; ++frames) Frame(file, units);
    return true;
}

} // namespace quillframe
