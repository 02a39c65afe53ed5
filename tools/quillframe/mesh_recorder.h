// Makes the "umf" plugs of the streamed file as the standard factory does
// and keeps every one of them, with the display unit each one made, so that
// the meshes can be described in file order after the read, whatever order
// the frames collected their units in.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "info_report.h"
#include "mesh/umf_plug.h"
#include "runtime/refobj.h"

namespace quillframe {

class MeshRecorder : public vex::RFIPlugFactory {
public:
    MeshRecorder(vex::TxtCacheAccess* accessor, vex::RFIMeshFileBase* file) : accessor_(accessor), file_(file) {}

    vex::RFIPlug* Create() override;
    // A recorded plug made its output unit.
    void NoteOutput(const vex::RFIUMFPlug* plug, vex::DuTrans* unit);

    // One entry per recorded plug, in the order of `order` (plugs it does not
    // list follow in the order they were made). A plug's mesh is its unit
    // among `collected` (the units the frames detached), else the output the
    // plug still holds. With geometry, positions and faces at `position`
    // (the newest record when not given); a level the history cannot reach
    // adds its error to errors.
    std::vector<MeshInfo> Describe(const std::vector<const vex::RFIPlug*>& order, const std::vector<vex::DuTrans*>& collected,
                                   bool geometry, std::optional<int32_t> position, std::vector<ErrorInfo>& errors);

private:
    vex::TxtCacheAccess* accessor_;
    vex::RFIMeshFileBase* file_;
    std::mutex mutex_;  // parse threads of multiplexed groups make plugs concurrently
    std::vector<vex::RefPtr<vex::RFIUMFPlug>> plugs_;
    std::map<const vex::RFIUMFPlug*, vex::DuTrans*> outputs_;
};

} // namespace quillframe
