// Reads a file exactly as the component reads a download: its bytes go into
// a 1024-byte pipe from a thread of their own, the streamed file decodes
// them on its parse thread, and frames collect the display units and decode
// the pictures until the read has ended and no picture waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mesh_recorder.h"
#include "scene/hist_file.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"
#include "tag_recorder.h"
#include "texture_recorder.h"

namespace quillframe {

// The streamed file with the tool's recorders in place of the standard
// "umf" and "txm" factories, and every tag observed.
class ToolFile : public vex::RFIHistFile {
public:
    ToolFile(vex::BitStream* stream, TagRecorder* tags) : vex::RFIHistFile(stream), tags_(tags) {}
    void RegisterFactories(vex::PlugRegistry& plugs) override;

    vex::RefPtr<MeshRecorder> meshes;
    vex::RefPtr<TextureRecorder> textures;

private:
    TagRecorder* tags_;
};

struct StreamedRead {
    StreamedRead();
    ~StreamedRead();

    // Feeds bytes in slices of `slice` bytes (all at once when not given)
    // and runs frames until everything is read and decoded. False when no
    // parse thread could be started.
    bool Run(const uint8_t* bytes, size_t size, std::optional<int32_t> slice);

    TagRecorder tags;
    std::vector<vex::DuTrans*> units;  // collected by the frames, owned
    vex::BytePipe pipe;
    vex::PipeBitStream stream;
    ToolFile file;
};

} // namespace quillframe
