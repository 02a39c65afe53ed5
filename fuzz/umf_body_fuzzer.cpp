// A "umf" body with every attribute plug installed, read blocking or fed
// in slices (the first byte chooses, and seeds the slice sizes), while the
// display side moves the arriving mesh's level between slices; then the
// unit goes through face budgets, normals and bounds.
#include <algorithm>
#include <vector>

#include "container/rfi_file.h"
#include "display/du_trans.h"
#include "display/du_trans_coll.h"
#include "display/virt_history.h"
#include "fuzz/fuzz_support.h"
#include "mesh/umf_plug.h"
#include "runtime/errors.h"
#include "scene/hist_file.h"
#include "streams/bitstream.h"
#include "textures/txt_cache.h"

namespace {

constexpr size_t kMaxInputBytes = 1 << 18;
constexpr int64_t kByteBits = 8;
constexpr uint8_t kFedFlag = 1;

// As the display side of a frame does while a mesh arrives.
void MoveArrivingLevel(vex::RFIUMFPlug& plug, size_t step) {
    vex::DuTrans* unit = plug.LockOutput(true);
    if (unit) {
        if (vex::VirtHistory* h = unit->History()) unit->SetFaceCount(step % 2 ? h->BaseFaceCount() : h->FaceCount() / 2);
        unit->UpdateNormals(false);
    }
    plug.UnlockOutput();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInputBytes) return 0;
    const bool fed = data[0] & kFedFlag;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    std::vector<uint8_t> exact(body, body + bodySize);

    vex::TxtCache cache;
    vex::TxtCacheAccess access(&cache);
    vex::RFIMeshFileBase meshes;
    vex::AddAttributeFactories(meshes);
    vex::RFIUMFPlugFactory factory(&access, &meshes);
    vex::RefPtr<vex::RFIUMFPlug> plug(static_cast<vex::RFIUMFPlug*>(factory.Create()));
    if (!plug) return 0;
    vex::RFIFile file;
    plug->SetTag(vex::RFIUMFPlug::kTagName, static_cast<int32_t>(bodySize * kByteBits));
    try {
        if (!fed) {
            vex::MemBitStream stream;
            stream.Attach(exact.data(), 0, static_cast<int32_t>(bodySize * kByteBits));
            plug->Read(stream, file);
        } else {
            qf_fuzz::Slicer slicer(data, 1);
            plug->BeginFeed(file);
            size_t step = 0;
            for (size_t at = 0; at < bodySize; ++step) {
                size_t n = std::min(slicer.Next(), bodySize - at);
                plug->Feed(exact.data() + at, static_cast<int32_t>(n));
                at += n;
                if (step % 3 == 0) MoveArrivingLevel(*plug, step);
            }
        }
    } catch (const vex::ErrorX&) {
    }
    if (fed) {
        try {
            plug->EndFeed();
        } catch (const vex::ErrorX&) {
        }
    }
    vex::DuTransColl units;
    if (vex::DuTrans* unit = plug->DetachOutput(true)) units.Append(unit);
    qf_fuzz::ShowUnits(units);
    return 0;
}
