// Keeps every "umf" plug the tag reader makes, in file order, and describes
// the meshes they decoded once the read is over.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "info_report.h"
#include "mesh/umf_plug.h"
#include "runtime/refobj.h"

namespace quillframe {

// The part of a streamed file that mesh plugs need: the display-unit
// factory (the default one) and the attribute plugs this tool decodes.
class MeshFile : public vex::RFIMeshFileBase {
public:
    MeshFile();
};

class MeshRecorder : public vex::RFIUMFPlugFactory {
public:
    explicit MeshRecorder(MeshFile* file) : vex::RFIUMFPlugFactory(nullptr, file) {}

    vex::RFIPlug* Create() override;

    // One entry per plug made, with geometry at `position` (the newest
    // record when not given) if asked for. A level the history cannot
    // reach adds its error to errors.
    std::vector<MeshInfo> Describe(bool geometry, std::optional<int32_t> position, std::vector<ErrorInfo>& errors);

private:
    std::mutex mutex_;  // parse threads of multiplexed groups make plugs concurrently
    std::vector<vex::RefPtr<vex::RFIUMFPlug>> plugs_;
};

} // namespace quillframe
