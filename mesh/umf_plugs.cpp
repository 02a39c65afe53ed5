/*
 * Matches the plugin table of a mesh body with the registered plugs, then lets each entry's plug
 * read its data, or skips that data, at every point where attributes occur. Register fills
 * available_, ReadTable moves the named plugs into entries_, and the dispatchers walk entries_ in
 * table order. That is also the order of the bits, so each entry must consume exactly its own
 * share before the next one starts. Taking a plug removes its slot from available_, so Flush can
 * go through both containers without meeting the same registration twice.
 */
#include "mesh/umf_plugs.h"

#include "mesh/umf_record_info.h"
#include "runtime/errors.h"
#include "streams/bitstream.h"

namespace vex {

namespace {
constexpr const char* kNoDescription = "No Description";
constexpr const char* kTableTwice = "UMFIPlugs: Cannot read table more than once. Flush first.";
constexpr const char* kCannotSkip = "Plugin doesn't exist and cannot be skipped";
constexpr int32_t kPacked4SizeBits = 4;
} // namespace

// ---- UMFIPlug defaults: read nothing

void UMFIPlug::ReadHeader(BitStream&, UMFMeshBuilder&, const UMFMeshCounts&) {}
void UMFIPlug::EndBaseMesh(BitStream&, UMFMeshBuilder&, const UMFMeshCounts&) {}
void UMFIPlug::ReadVertex(BitStream&, UMFMeshBuilder&, DuVertex*, DuVertex*) {}
void UMFIPlug::AddFace(UMFMeshBuilder&, DuFace*) {}
void UMFIPlug::ReadFace(BitStream&, UMFMeshBuilder&, DuFace*) {}
void UMFIPlug::ReadTrailer(BitStream&) {}

// Extra vertices come in creation order (increasing index). A new V is read
// without parent at its place among them; the others descend from V.
void UMFIPlug::ReadRecord(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    DuVertex* v = info.V;
    const Array<DuVertex*>& extra = info.extraVertices;
    int32_t i = 0;
    if (info.vIsNew) {
        // With V numbered 10 and extras 8, 9 and 12, this reads 8 and 9, then V follows, and i
        // stays at 12 for the loop that passes V as parent.
        for (; i < extra.count() && extra[i]->index < v->index; ++i) ReadVertex(bits, builder, nullptr, extra[i]);
        ReadVertex(bits, builder, nullptr, v);
    }
    for (; i < extra.count(); ++i) ReadVertex(bits, builder, v, extra[i]);
    ReadVertex(bits, builder, v, info.W);
    // Two passes, so every new face has been added before the first one reads its data.
    for (DuFace* f : info.newFaces) AddFace(builder, f);
    for (DuFace* f : info.newFaces) ReadFace(bits, builder, f);
}
const char* UMFIPlug::Description() const { return kNoDescription; }

// ---- skipping

uint32_t ReadPackedUInt4(BitStream& bits) {
    uint32_t m = bits.ReadBits(kPacked4SizeBits);
    if (m == 0) return 0;
    // m = 4 followed by the bits 101 gives 8 | 5 = 13; m = 1 gives 1, and the largest m, 15,
    // reaches 32767.
    return (1u << (m - 1)) | bits.ReadBits(static_cast<int32_t>(m) - 1);
}

void SkipPlugData(BitStream& bits, int32_t code) {
    switch (code) {
    case kSkipPackedLength:
        bits.Skip(static_cast<int32_t>(bits.ReadPackedUInt()));
        return;
    case kSkipPackedLength4:
        bits.Skip(static_cast<int32_t>(ReadPackedUInt4(bits)));
        return;
    case kSkipPackedValue:
        // The value is dropped; reading it is what moves the stream past it.
        bits.ReadPackedUInt();
        return;
    default:
        // -5 .. -1 (and anything below -8, which no table can hold) skip nothing.
        if (code > 0) bits.Skip(code);
        return;
    }
}

// ---- the table

bool UMFIPlugs::Register(const char* name, UMFIPlug* plug, bool owned) {
    if (!name) {
        if (owned) delete plug;
        return false;
    }
    // A null plug is never marked owned, so an owned slot has something to delete.
    bool owns = plug != nullptr && owned;
    if (auto* node = available_.Find(name)) {
        // Registering the same plug again must not delete it; only its ownership flag is replaced.
        if (node->value.owned && node->value.plug != plug) delete node->value.plug;
        node->value = Slot{plug, owns};
        return true;
    }
    try {
        available_.Insert(name, Slot{plug, owns});
    } catch (...) {
        // No slot holds the plug yet, so nothing else would delete it.
        if (owns) delete plug;
        throw;
    }
    return true;
}

void UMFIPlugs::Flush() {
    for (UMFIPlugEntry& e : entries_)
        if (e.owned) delete e.plug;
    entries_.clear();
    available_.ForEach([](const char*, const Slot& slot) {
        if (slot.owned) delete slot.plug;
    });
    available_.Clear();
    // Allows ReadTable to run again.
    tableReadCount_ = 0;
}

UMFIPlug* UMFIPlugs::Available(const char* name) const {
    auto* node = available_.Find(name);
    return node ? node->value.plug : nullptr;
}

void UMFIPlugs::ReadTable(BitStream& bits, UMFMeshBuilder&) {
    if (tableReadCount_ > 0) throw ErrorX(kTableTwice);
    // Set before reading, so a table that fails halfway also needs a Flush before the next
    // attempt.
    tableReadCount_ = 1;
    uint32_t count = bits.ReadPackedUInt();
    for (uint32_t i = 0; i < count; ++i) ReadEntry(bits);
}

void UMFIPlugs::ReadEntry(BitStream& bits) {
    Array<char> name;
    bits.ReadString(name, false);
    entries_.emplace_back();
    UMFIPlugEntry& e = entries_.back();
    e.listedName = name.data();
    e.skippable = bits.ReadBits(1) != 0;
    if (e.skippable) {
        // Stored in the order header, end of base mesh, vertex, face, record, trailer.
        int32_t* codes[] = {&e.skipHeader, &e.skipEndBase, &e.skipVertex, &e.skipFace, &e.skipRecord, &e.skipTrailer};
        // A stored 0 becomes -8, 7 becomes -1 (nothing) and 20 becomes 12, a skip of twelve bits.
        // The codes are read even when the plug is available, to keep the stream in step.
        for (int32_t* code : codes) *code = static_cast<int32_t>(bits.ReadPackedUInt()) - kSkipCodeBias;
    }
    auto* node = available_.Find(name.data());
    // A name registered without a plug offers nothing to call.
    if (node && node->value.plug) {
        e.plug = node->value.plug;
        e.owned = node->value.owned;
        e.name = name.data();
        // Comes after the copies from node, whose slot goes away here. A second entry of the same
        // name finds no plug and must be skippable.
        available_.Remove(name.data());
        return;
    }
    if (!e.skippable) throw ErrorX(kCannotSkip);
}

// ---- dispatchers

void UMFIPlugs::ReadHeaderAll(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) {
    // An entry without a plug passed ReadEntry only by being skippable, so its codes come from the
    // table.
    for (UMFIPlugEntry& e : entries_) {
        if (e.plug) e.plug->ReadHeader(bits, builder, counts);
        else SkipPlugData(bits, e.skipHeader);
    }
}

void UMFIPlugs::EndBaseMeshAll(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) {
    for (UMFIPlugEntry& e : entries_) {
        if (e.plug) e.plug->EndBaseMesh(bits, builder, counts);
        else SkipPlugData(bits, e.skipEndBase);
    }
}

void UMFIPlugs::ReadVertexAll(BitStream& bits, UMFMeshBuilder& builder, DuVertex* parent, DuVertex* vertex) {
    for (UMFIPlugEntry& e : entries_) {
        if (e.plug) e.plug->ReadVertex(bits, builder, parent, vertex);
        else SkipPlugData(bits, e.skipVertex);
    }
}

void UMFIPlugs::ReadFaceAll(BitStream& bits, UMFMeshBuilder& builder, DuFace* face) {
    for (UMFIPlugEntry& e : entries_) {
        if (e.plug) e.plug->ReadFace(bits, builder, face);
        else SkipPlugData(bits, e.skipFace);
    }
}

void UMFIPlugs::ReadRecordAll(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    // The default ReadRecord calls its own plug's ReadVertex and ReadFace, so a record holds all
    // of one plug's data before the next plug's.
    for (UMFIPlugEntry& e : entries_) {
        if (e.plug) e.plug->ReadRecord(bits, builder, info);
        else SkipPlugData(bits, e.skipRecord);
    }
}

void UMFIPlugs::ReadTrailerAll(BitStream& bits) {
    for (UMFIPlugEntry& e : entries_) {
        if (e.plug) e.plug->ReadTrailer(bits);
        else SkipPlugData(bits, e.skipTrailer);
    }
}

} // namespace vex
