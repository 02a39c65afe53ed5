// A whole-scene reader: the streamed file over a byte pipe that the owner
// fills, with the recorders that let every frame describe the scene in
// file order, and the frame collector. The public reader
// (quillframe::Reader) is a thin face over this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "container/fed_file_reader.h"
#include "scene/frame_collector.h"
#include "scene/hist_file.h"
#include "scene/scene_recorders.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"

namespace vex {

// The streamed file with the recorders in place of the standard "umf" and
// "txm" factories, and every tag observed.
class RecordingHistFile : public RFIHistFile {
public:
    RecordingHistFile(BitStream* stream, SceneTagRecorder* tags) : RFIHistFile(stream), tags_(tags) {}
    void RegisterFactories(PlugRegistry& plugs) override;

    RefPtr<SceneMeshRecorder> meshes;
    RefPtr<SceneTextureRecorder> textures;

private:
    SceneTagRecorder* tags_;
};

class SceneReader {
public:
    // threaded: the file is parsed on a thread of its own while bytes
    // arrive; otherwise on the calling thread, in Feed as far as the bytes
    // fed allow and in Finish to the end (see RFIFedFileReader).
    // RFINoThreadX when no thread can be made.
    explicit SceneReader(bool threaded);
    // Cancels the pipe and waits for the parse thread.
    ~SceneReader();
    SceneReader(const SceneReader&) = delete;
    SceneReader& operator=(const SceneReader&) = delete;

    // Copies bytes into the pipe. With a parse thread, waits while more than
    // kMaxPendingBytes wait for the parser, so that memory follows what is
    // decoded rather than what is fed; bytes after the read has ended are
    // dropped. False once finished or cancelled.
    bool Feed(const uint8_t* bytes, size_t size);
    // The end of the bytes; without a parse thread, the rest of the read.
    void Finish();
    // Ends the pipe at once, dropping unread bytes: the parser stops
    // (without a parse thread, a read under way ends here).
    void Cancel();

    bool ReadEnded() const { return frames.ReadEnded(); }
    // Waits until the read has ended (Finish must have been called).
    void Join();
    // After the read: frames until no picture waits (at most maxFrames).
    void DecodePictures(int64_t maxFrames);

    uint64_t bytesFed() const { return bytesFed_; }
    bool finished() const { return finished_; }
    bool cancelled() const { return cancelled_; }

    // Bytes the pipe may hold ahead of the parser before Feed waits.
    static constexpr int32_t kMaxPendingBytes = 1 << 22;

    SceneTagRecorder tags;
    BytePipe pipe;
    PipeBitStream stream;
    RecordingHistFile file;
    FrameCollector frames;

private:
    // Without a parse thread; goes before the file it reads.
    OwnPtr<RFIFedFileReader> fed_;
    bool threaded_;
    // A feeding thread of the owner's may set these while it reads frames.
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<uint64_t> bytesFed_{0};
};

} // namespace vex
