// A "txm" or "jpeg" body (the first byte chooses, and whether it is read
// blocking or fed in slices, which it also seeds), with the picture decoded
// step by step while its bytes arrive and to its end afterwards.
#include <algorithm>
#include <vector>

#include "container/rfi_file.h"
#include "fuzz/fuzz_support.h"
#include "runtime/errors.h"
#include "streams/bitstream.h"
#include "textures/jpeg_plug.h"
#include "textures/txm_plug.h"
#include "textures/txt_cache.h"
#include "textures/txt_load_manager.h"

namespace {

// Also keeps the bit counts below within int32_t: 262144 bytes are 2097152 bits.
constexpr size_t kMaxInputBytes = 1 << 18;
constexpr int64_t kByteBits = 8;
constexpr uint8_t kJpegFlag = 1;
constexpr uint8_t kFedFlag = 2;
constexpr int32_t kMaxDecodeSteps = 64;

// A jpeg plug is stepped directly until it reports no more work or the limit is reached. With a
// texture map, plug only selects the branch, and the manager takes a single step.
void Decode(vex::RFIPlug& plug, vex::RFTxtLoadManager& textures) {
    if (auto* picture = dynamic_cast<vex::RFIJpegPlug*>(&plug)) {
        for (int32_t step = 0; step < kMaxDecodeSteps && picture->DecodeStep(); ++step) {
        }
    } else {
        textures.Step();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInputBytes) return 0;
    const bool jpeg = data[0] & kJpegFlag;
    const bool fed = data[0] & kFedFlag;
    // Leaves out the flag byte; an input of one byte gives an empty body.
    std::vector<uint8_t> body(data + 1, data + size);

    vex::TxtCache cache;
    vex::TxtCacheAccess access(&cache);
    vex::RFITxmPlugFactory txmFactory(&access);
    // The cast gives both arms of the conditional one pointer type. plug is declared after cache,
    // access and txmFactory, so it is released before they are destroyed.
    vex::RefPtr<vex::RFIPlug> plug(jpeg ? static_cast<vex::RFIPlug*>(new vex::RFIJpegPlug()) : txmFactory.Create());
    if (!plug) return 0;
    vex::RFTxtLoadManager textures;
    // Decode reaches a texture map only through the manager, so the plug must be added before the
    // first slice.
    if (auto* texture = dynamic_cast<vex::RFIVtxtPlug*>(plug.get())) textures.Add(texture);
    vex::RFIFile file;
    plug->SetTag(jpeg ? "jpeg" : vex::RFITxmPlug::kTagName, static_cast<int32_t>(body.size() * kByteBits));
    try {
        if (!fed) {
            vex::MemBitStream stream;
            stream.Attach(body.data(), 0, static_cast<int32_t>(body.size() * kByteBits));
            plug->Read(stream, file);
        } else if (plug->BeginFeed(file)) {
            qf_fuzz::Slicer slicer(data, 1);
            for (size_t at = 0; at < body.size();) {
                size_t n = std::min(slicer.Next(), body.size() - at);
                plug->Feed(body.data() + at, static_cast<int32_t>(n));
                at += n;
                // Decoding between slices makes the decoder work on a picture whose bytes are
                // still incomplete.
                Decode(*plug, textures);
            }
            plug->EndFeed();
        }
    } catch (const vex::ErrorX&) {
    }
    // Runs after a caught ErrorX too, on whatever arrived. It stands outside the try, so an
    // exception thrown here leaves the target.
    for (int32_t step = 0; step < kMaxDecodeSteps; ++step) Decode(*plug, textures);
    return 0;
}
