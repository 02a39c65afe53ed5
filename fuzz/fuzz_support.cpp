/*
 * Runs the scene reader over one block of bytes in a single call and mutates such blocks without
 * breaking their tag framing. The read builds a plug tree, whose mesh units and textures are
 * collected and then put through level of detail changes, normals, bounds and picture decoding.
 * The mutator finds length-prefixed tags by scanning the bytes, changes one body and corrects the
 * length of each tag around it. A seeded generator of piece sizes lets input be cut up in a
 * repeatable way.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "container/bbox_plug.h"
#include "container/group_plug.h"
#include "container/hist_file_reader.h"
#include "container/plug_factory.h"
#include "container/registry.h"
#include "container/vers_plug.h"
#include "display/du_trans.h"
#include "display/du_trans_coll.h"
#include "display/virt_history.h"
#include "mesh/umf_plug.h"
#include "runtime/errors.h"
#include "scene/hist_file.h"
#include "streams/bitstream.h"
#include "textures/jpeg_plug.h"
#include "textures/txm_plug.h"
#include "textures/txt_cache.h"
#include "textures/txt_load_manager.h"
#include "textures/vtxt_plug.h"

namespace qf_fuzz {

namespace {

// Fractions of the range between base and full face count. The order goes from full to base and
// then partly up, down and up again, so the meshes are both refined and coarsened.
constexpr double kQualities[] = {1.0, 0.0, 0.5, 0.25, 1.0};
// A picture whose bytes have all arrived needs a step per scan.
constexpr int32_t kMaxDecodeSteps = 64;
constexpr const char* kJpegTagName = "jpeg";
constexpr size_t kLengthBytes = 4;
constexpr int64_t kByteBits = 8;
constexpr std::string_view kTagNames[] = {"vex", "qfx", "gp", "umf", "txm", "jpeg", "bbox"};

// Everything one inline read needs; the plug tree (in the reader) goes
// before the cache its textures live in.
struct InlineScene {
    // The factories receive pointers to members of this same object, so an InlineScene has to stay
    // where it was constructed.
    InlineScene() {
        vex::AddAttributeFactories(meshes);
        registry.Register(vex::RFIGpPlug::kTagName, new vex::RFIPlugFactoryTmpl<vex::RFIGpPlug>());
        registry.Register(vex::RFIVexPlug::kTagName, new vex::RFIPlugFactoryTmpl<vex::RFIVexPlug>());
        registry.Register(vex::RFIQfxPlug::kTagName, new vex::RFIPlugFactoryTmpl<vex::RFIQfxPlug>());
        registry.Register(kJpegTagName, new vex::RFIPlugFactoryTmpl<vex::RFIJpegPlug>());
        registry.Register(vex::RFIBBoxPlug::kTagName, new vex::RFIPlugFactoryTmpl<vex::RFIBBoxPlug>());
        registry.Register(vex::RFITxmPlug::kTagName, new vex::RFITxmPlugFactory(&access));
        registry.Register(vex::RFIUMFPlug::kTagName, new vex::RFIUMFPlugFactory(&access, &meshes));
        reader.signature1 = vex::RFIVexPlug::kTagName;
        reader.signature2 = vex::RFIQfxPlug::kTagName;
        reader.registry = &registry;
    }

    // Members are destroyed in reverse order: units and textures first, then the reader with its
    // plugs, and the cache last.
    vex::TxtCache cache;
    vex::TxtCacheAccess access{&cache};
    vex::RFIMeshFileBase meshes;
    vex::PlugRegistry registry;
    vex::RFIHistFileReader reader;
    vex::RFTxtLoadManager textures;
    vex::DuTransColl units;
};

// Collects the units and pictures of the plug tree.
void Collect(vex::RFIPlug* plug, InlineScene& scene) {
    if (!plug) return;
    if (auto* root = dynamic_cast<vex::RFIRootPlug*>(plug)) {
        Collect(root->nested.root.get(), scene);
    } else if (auto* group = dynamic_cast<vex::RFIGroupBase*>(plug)) {
        vex::Array<vex::RFIPlug*> all;
        group->ListAllPlugs(all);
        for (vex::RFIPlug* member : all) Collect(member, scene);
    } else if (auto* mesh = dynamic_cast<vex::RFIDuTransPlug*>(plug)) {
        if (vex::DuTrans* unit = mesh->DetachOutput(true)) scene.units.Append(unit);
    } else if (auto* texture = dynamic_cast<vex::RFIVtxtPlug*>(plug)) {
        scene.textures.Add(texture);
    }
}

// The remaining length is compared first, so memcmp stays inside the data near its end.
bool IsTagName(const uint8_t* at, const uint8_t* end, std::string_view name) {
    return static_cast<size_t>(end - at) >= name.size() && std::memcmp(at, name.data(), name.size()) == 0;
}

// Lengths are little-endian: bytes 10 01 00 00 (hex) give 0x110, or 272. The caller makes sure
// four bytes exist at this offset.
uint32_t LengthAt(const uint8_t* data, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < kLengthBytes; ++i) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return v;
}

void SetLengthAt(uint8_t* data, size_t at, uint32_t v) {
    for (size_t i = 0; i < kLengthBytes; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Zero maps to zero, which is why Slicer::Next adds a constant before mixing.
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

} // namespace

// An ErrorX from any unit ends the whole pass, skipping the remaining qualities and the final
// bounds.
void ShowUnits(vex::DuTransColl& units) {
    try {
        (void)units.Bounds();
        const int64_t base = units.BaseFaceTotal();
        const int64_t max = units.MaxFaceTotal();
        for (double quality : kQualities) {
            // With 100 base and 500 full faces, quality 0.25 asks for 100 + 400 × 0.25 = 200
            // faces.
            units.DistributeFaces(base + static_cast<int64_t>(static_cast<double>(max - base) * quality), nullptr, true);
            for (vex::DuTrans* unit : units.units) unit->UpdateNormals(false);
        }
        for (vex::DuTrans* unit : units.units) unit->ComputeBounds(true);
    } catch (const vex::ErrorX&) {
    }
}

void DecodeTextures(vex::RFTxtLoadManager& textures) {
    for (int32_t step = 0; step < kMaxDecodeSteps && textures.Pending(); ++step) textures.Step();
}

void ReadSceneInline(const uint8_t* data, size_t size) {
    // An exact copy: a read past the last byte shows as an overflow.
    Bytes exact(data, data + size);
    // The limit is compared in bytes, before the size is multiplied by eight and narrowed to 32
    // bits.
    if (exact.size() > static_cast<size_t>(vex::kMaxBufferBits / kByteBits)) return;
    InlineScene scene;
    vex::MemBitStream stream;
    stream.Attach(exact.data(), 0, static_cast<int32_t>(exact.size() * kByteBits));
    try {
        scene.reader.Read(stream);
    } catch (const vex::ErrorX&) {
    }
    // Also reached after a failed read, so whatever part of the tree was built by then is still
    // shown and decoded.
    Collect(scene.reader.root.get(), scene);
    ShowUnits(scene.units);
    DecodeTextures(scene.textures);
}

// Each seed byte is folded into the state in turn, so equal seeds give equal sequences of sizes.
Slicer::Slicer(const uint8_t* seed, size_t n) : state_(0x9E3779B97F4A7C15ULL) {
    for (size_t i = 0; i < n; ++i) state_ = Mix(state_ ^ seed[i]);
}

size_t Slicer::Next() {
    state_ = Mix(state_ + 0x9E3779B97F4A7C15ULL);
    // Mostly small pieces, now and then a large one.
    return (state_ & 7) == 0 ? 1 + static_cast<size_t>((state_ >> 8) % 4096) : 1 + static_cast<size_t>((state_ >> 8) % 32);
}

// Tries each byte offset, so spans can nest, overlap or come from a chance match; those whose
// length field or body would pass the end are dropped.
std::vector<TagSpan> FindTags(const uint8_t* data, size_t size) {
    std::vector<TagSpan> tags;
    const uint8_t* end = data + size;
    for (size_t at = 0; at < size; ++at) {
        for (std::string_view name : kTagNames) {
            if (!IsTagName(data + at, end, name)) continue;
            size_t lengthAt = at + name.size();
            if (lengthAt + kLengthBytes > size) continue;
            uint64_t bits = LengthAt(data, lengthAt);
            size_t bodyStart = lengthAt + kLengthBytes;
            // Lengths count bits and the body rounds up to whole bytes: 20 bits take (20 + 7) / 8
            // = 3 bytes.
            uint64_t bodyEnd = bodyStart + (bits + kByteBits - 1) / kByteBits;
            if (bodyEnd <= size) tags.push_back(TagSpan{lengthAt, bodyStart, static_cast<size_t>(bodyEnd)});
        }
    }
    return tags;
}

size_t MutateKeepingTagLengths(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::vector<TagSpan> tags = FindTags(data, size);
    uint64_t pick = Mix(seed);
    // Now and then the whole input, framing and all.
    if (tags.empty() || pick % 5 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    const TagSpan chosen = tags[static_cast<size_t>((pick >> 8) % tags.size())];
    const size_t bodySize = chosen.bodyEnd - chosen.bodyStart;
    const size_t rest = size - bodySize;
    // Without room for at least one body byte beside the rest, the whole input is mutated instead.
    if (maxSize <= rest) return LLVMFuzzerMutate(data, size, maxSize);
    Bytes body(data + chosen.bodyStart, data + chosen.bodyEnd);
    body.resize(maxSize - rest);
    const size_t newSize = LLVMFuzzerMutate(body.data(), bodySize, body.size());
    const int64_t change = static_cast<int64_t>(newSize) - static_cast<int64_t>(bodySize);
    Bytes out(data, data + chosen.bodyStart);
    out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(newSize));
    out.insert(out.end(), data + chosen.bodyEnd, data + size);
    for (const TagSpan& t : tags) {
        // Only spans enclosing the chosen body are adjusted, the chosen one included. Their length
        // fields lie before that body, so their offsets still hold in the rebuilt bytes.
        if (t.bodyStart > chosen.bodyStart || t.bodyEnd < chosen.bodyEnd) continue;
        // A 20-bit body growing from 3 to 5 bytes becomes 20 + 16 = 36 bits, which again rounds up
        // to 5 bytes. Shrinking it to nothing gives 20 - 24 = -4, stored as 0.
        int64_t bits = static_cast<int64_t>(LengthAt(out.data(), t.lengthAt)) + kByteBits * change;
        SetLengthAt(out.data(), t.lengthAt, static_cast<uint32_t>(std::max<int64_t>(bits, 0)));
    }
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

} // namespace qf_fuzz
