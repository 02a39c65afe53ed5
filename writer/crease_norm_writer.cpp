#include "writer/crease_norm_writer.h"

#include <algorithm>
#include <cassert>

#include "mesh/umf_mesh_builder.h"
#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "UMFCreaseNormWriter";
constexpr int32_t kNewMaskCode = -1;
constexpr int32_t kMaskBits = 32;

} // namespace

UMFCreaseNormWriter::UMFCreaseNormWriter(UMFCreaseNormAuthor author, const UMFBaseMesh& base)
    : author_(std::move(author)), base_(base) {
    if (author_.type < UMFCreaseNormPlugEnum::kAngleNormals || author_.type > UMFCreaseNormPlugEnum::kExplicitNormals)
        throw ErrorX(kWhere, kUnknownNormalsError);
    if (author_.type == UMFCreaseNormPlugEnum::kExplicitNormals && !author_.cornerNormal)
        throw ErrorX(kWhere, "explicit normals without an author");
}

void UMFCreaseNormWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    if (planning()) return;
    BitWriter& out = layout.plain();
    out.WriteBits(static_cast<uint32_t>(author_.type), UMFCreaseNormPlugEnum::kTypeBits);
    if (author_.type == UMFCreaseNormPlugEnum::kAngleNormals) {
        out.WriteFloat(author_.mergeAngle);
        out.WriteFloat(author_.creaseAngle);
    } else if (author_.type == UMFCreaseNormPlugEnum::kSmoothGroupNormals) {
        out.WriteFloat(author_.mergeAngle);
        maskEncoder_->WriteHeader(layout);
    }
}

// ---------------------------------------------------------------- per face

void UMFCreaseNormWriter::WriteFace(StreamLayout& layout, int32_t face) {
    if (author_.type == UMFCreaseNormPlugEnum::kSmoothGroupNormals) {
        WriteMask(layout, face);
        return;
    }
    if (author_.type != UMFCreaseNormPlugEnum::kExplicitNormals) return;
    // Base faces: the author is asked here; a record's faces were planned
    // with their record (WriteRecord).
    std::array<int32_t, 3>& have = Have(face);
    if (static_cast<size_t>(face) < base_.faces.size()) {
        for (int32_t k = 0; k < 3; ++k) have[static_cast<size_t>(k)] = Want(face, k, base_.faces[static_cast<size_t>(face)][static_cast<size_t>(k)]);
    }
    for (int32_t k = 0; k < 3; ++k) WriteNormalIndex(layout.plain(), have[static_cast<size_t>(k)]);
}

void UMFCreaseNormWriter::WriteMask(StreamLayout& layout, int32_t face) {
    if (face < 0 || static_cast<size_t>(face) >= author_.masks.size()) throw ErrorX(kWhere, "face without mask");
    uint32_t mask = author_.masks[static_cast<size_t>(face)];
    auto known = std::find(maskTable_.begin(), maskTable_.end(), mask);
    int32_t code = known == maskTable_.end() ? kNewMaskCode : static_cast<int32_t>(known - maskTable_.begin());
    if (code == kNewMaskCode) maskTable_.push_back(mask);
    if (planning()) {
        codes_.push_back(code);
        return;
    }
    maskEncoder_->Encode(layout, code);
    if (code == kNewMaskCode) layout.plain().WriteBits(mask, kMaskBits);
}

void UMFCreaseNormWriter::WriteNormalIndex(BitWriter& out, int32_t authorIndex) {
    if (authorIndex < 0 || static_cast<size_t>(authorIndex) >= author_.normals.size())
        throw ErrorX(kWhere, "normal index outside the author's table");
    if (streamOf_.size() < author_.normals.size()) streamOf_.resize(author_.normals.size(), kUnmapped);
    int32_t n = static_cast<int32_t>(authorOf_.size());
    int32_t& stream = streamOf_[static_cast<size_t>(authorIndex)];
    if (stream != kUnmapped) {
        WriteIndex(out, stream, n + 1);
        return;
    }
    // The reader appends a new entry when the index equals its table count.
    WriteIndex(out, n, n + 1);
    const Vector3& v = author_.normals[static_cast<size_t>(authorIndex)];
    out.WriteFloat(v.x);
    out.WriteFloat(v.y);
    out.WriteFloat(v.z);
    stream = n;
    authorOf_.push_back(authorIndex);
}

int32_t UMFCreaseNormWriter::Want(int32_t face, int32_t corner, int32_t vertex) const {
    return author_.cornerNormal(face, corner, vertex);
}

std::array<int32_t, 3>& UMFCreaseNormWriter::Have(int32_t face) {
    if (face < 0) throw ErrorX(kWhere, "face number below 0");
    if (have_.size() <= static_cast<size_t>(face)) have_.resize(static_cast<size_t>(face) + 1, {kUnmapped, kUnmapped, kUnmapped});
    return have_[static_cast<size_t>(face)];
}

// ---------------------------------------------------------------- per record

void UMFCreaseNormWriter::WriteRecord(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    if (author_.type != UMFCreaseNormPlugEnum::kExplicitNormals) {
        UMFPlugWriter::WriteRecord(layout, builder, info);
        return;
    }
    // The new faces start with their wanted normals; planning the entries
    // may stage another value at a canonical corner, which the list fixes.
    for (DuFace* f : info.newFaces) {
        std::array<int32_t, 3>& have = Have(f->index);
        for (int32_t k = 0; k < 3; ++k) have[static_cast<size_t>(k)] = Want(f->index, k, f->v[k]);
    }
    int32_t faceLimit = builder.faceCount() - info.newFaces.count();
    std::vector<VertexEntry> entries;
    std::vector<std::vector<FanCorner>> fans;
    auto plan = [&](int32_t vertex, int32_t ringIndex) {
        std::vector<FanCorner> fan = Fan(builder, vertex, faceLimit);
        VertexEntry entry;
        entry.ringIndex = ringIndex;
        if (!PlanEntry(fan, entry)) return;
        entries.push_back(std::move(entry));
        fans.push_back(std::move(fan));
    };
    plan(info.W->index, -1);
    const Array<DuVertex*>& ring = info.WRing();
    for (int32_t j = 0; j < ring.count(); ++j) plan(ring[j]->index, j);

    for (DuFace* f : info.newFaces) WriteFace(layout, f->index);

    BitWriter& out = layout.plain();
    out.WriteBits(entries.empty() ? 0 : 1, 1);
    if (!entries.empty()) {
        bool forW = entries.front().ringIndex < 0;
        out.WriteBits(forW ? 1 : 0, 1);
        if (forW) WriteEntry(out, entries.front());
        int32_t r = ring.count();
        int32_t m = static_cast<int32_t>(entries.size()) - (forW ? 1 : 0);
        // The count is an index over the ring: at most r - 1 ring entries.
        if (m > 0 && m >= r) throw ErrorX(kWhere, "update list for every vertex of the ring");
        WriteIndex(out, m, r);
        for (size_t i = forW ? 1 : 0; i < entries.size(); ++i) {
            WriteIndex(out, entries[i].ringIndex, r);
            WriteEntry(out, entries[i]);
        }
    }
    // After the list every corner of those fans holds its wanted normal.
    for (const std::vector<FanCorner>& fan : fans)
        for (const FanCorner& c : fan) Have(LinkFaceIndex(c.link))[static_cast<size_t>(LinkCorner(c.link))] = c.want;
}

std::vector<UMFCreaseNormWriter::FanCorner> UMFCreaseNormWriter::Fan(UMFMeshBuilder& builder, int32_t x, int32_t faceLimit) {
    std::vector<FanCorner> fan;
    DuLink c = builder.Corner(x);
    if (c == kNoLink) return fan;
    int32_t n = builder.FanSize(c);
    const DuTriang& mesh = *builder.mesh();
    DuLink y = c;
    for (int32_t i = 0; i < n; ++i, y = mesh.Step(y)) {
        int32_t face = LinkFaceIndex(y);
        int32_t k = LinkCorner(y);
        FanCorner corner;
        corner.link = y;
        corner.isNew = face >= faceLimit;
        corner.have = Have(face)[static_cast<size_t>(k)];
        corner.want = corner.isNew ? corner.have : Want(face, k, x);
        fan.push_back(corner);
    }
    return fan;
}

// The reader's entry semantics: a whole-fan entry [v, c] exchanges c's
// word with v and sets every other older corner, which must hold c's old
// word, to v; an arc entry does the same per arc from its start link up to
// the next start. Faces of the record are skipped except where an entry
// starts.
bool UMFCreaseNormWriter::PlanEntry(const std::vector<FanCorner>& fan, VertexEntry& entry) {
    int32_t n = static_cast<int32_t>(fan.size());
    entry.fanSize = n;
    bool changes = false;
    for (const FanCorner& c : fan) changes |= !c.isNew && c.have != c.want;
    if (!changes) return false;

    auto samePair = [](const FanCorner& a, const FanCorner& b) { return a.have == b.have && a.want == b.want; };
    const FanCorner* firstOld = nullptr;
    bool oneRun = true;
    for (const FanCorner& c : fan) {
        if (c.isNew) continue;
        if (!firstOld) firstOld = &c;
        else oneRun &= samePair(c, *firstOld);
    }
    assert(firstOld);
    const FanCorner& head = fan[0];
    if (oneRun && (!head.isNew || head.want == firstOld->want)) {
        entry.wholeFan = true;
        entry.value = firstOld->want;
        // A new face at the canonical corner first holds the older corners'
        // value, which the exchange turns into the wanted one.
        if (head.isNew) Have(LinkFaceIndex(head.link))[static_cast<size_t>(LinkCorner(head.link))] = firstOld->have;
        return true;
    }

    // Arcs start where the older corners' (have, want) pair changes.
    std::vector<int32_t> starts;
    int32_t lastOld = -1;
    for (int32_t i = n - 1; i >= 0 && lastOld < 0; --i)
        if (!fan[static_cast<size_t>(i)].isNew) lastOld = i;
    int32_t previous = lastOld;
    for (int32_t i = 0; i < n; ++i) {
        const FanCorner& c = fan[static_cast<size_t>(i)];
        if (c.isNew) continue;
        if (!samePair(c, fan[static_cast<size_t>(previous)])) starts.push_back(i);
        previous = i;
    }
    if (starts.empty()) {
        // One run: a second arc starts at a new face right before an older
        // corner and covers that face alone.
        for (int32_t i = 0; i < n && starts.empty(); ++i) {
            int32_t next = (i + 1) % n;
            if (fan[static_cast<size_t>(i)].isNew && !fan[static_cast<size_t>(next)].isNew) {
                starts.push_back(i);
                starts.push_back(next);
            }
        }
        std::sort(starts.begin(), starts.end());
    }
    int32_t k = static_cast<int32_t>(starts.size());
    // The arc count is an index over the fan size.
    if (k < 2 || k >= n) throw ErrorX(kWhere, "normals need more arcs than the fan allows");
    entry.wholeFan = false;
    int32_t at = 0;
    for (int32_t p : starts) {
        entry.arcs.emplace_back(p - at, fan[static_cast<size_t>(p)].want);
        at = p;
    }
    return true;
}

void UMFCreaseNormWriter::WriteEntry(BitWriter& out, const VertexEntry& entry) {
    out.WriteBits(entry.wholeFan ? 1 : 0, 1);
    if (entry.wholeFan) {
        WriteNormalIndex(out, entry.value);
        return;
    }
    // The arc count and every step are indices over the fan size.
    WriteIndex(out, static_cast<int32_t>(entry.arcs.size()), entry.fanSize);
    for (const auto& arc : entry.arcs) {
        WriteIndex(out, arc.first, entry.fanSize);
        WriteNormalIndex(out, arc.second);
    }
}

// ---------------------------------------------------------------- planning

void UMFCreaseNormWriter::EndPlanning() {
    UMFPlugWriter::EndPlanning();
    if (author_.type == UMFCreaseNormPlugEnum::kSmoothGroupNormals) {
        maskEncoder_ = std::make_unique<ArithIntEncoder>();
        // Codes -1 (a new mask) and the positions of the table the masks fill.
        maskEncoder_->SetAlphabet(kNewMaskCode, static_cast<int32_t>(maskTable_.size()));
        maskEncoder_->SetLoFixed(true);
    }
    codes_.clear();
    maskTable_.clear();
    streamOf_.clear();
    authorOf_.clear();
    have_.clear();
}

void UMFCreaseNormWriter::Finish() {
    if (maskEncoder_) maskEncoder_->Finish();
}

} // namespace writer
} // namespace vex
