// Makes the "txm" plugs of the streamed file as the standard factory does
// and keeps them, so that every texture of the cache can say whether its
// picture has arrived whole.
#pragma once

#include <mutex>
#include <vector>

#include "info_report.h"
#include "runtime/refobj.h"
#include "textures/txm_plug.h"

namespace vex {
class TxtCache;
}

namespace quillframe {

class TextureRecorder : public vex::RFITxmPlugFactory {
public:
    explicit TextureRecorder(vex::TxtCacheAccess* accessor) : vex::RFITxmPlugFactory(accessor) {}

    vex::RFIPlug* Create() override;

    // Every texture of the cache, by number. A texture is complete when a
    // texture map describes it and all of its picture's bytes arrived.
    std::vector<TextureInfo> Describe(vex::TxtCache& cache);

private:
    std::mutex mutex_;  // parse threads of multiplexed groups make plugs concurrently
    std::vector<vex::RefPtr<vex::RFITxmPlug>> plugs_;
};

} // namespace quillframe
