// Attribute plugs of compressed mesh bodies. Everything a mesh carries
// besides its topology (coordinates, normals, texture coordinates,
// materials, colours, per-object settings) is read by attribute plugs from
// the body's bit stream at fixed points: once at the start, per base vertex
// and face, per refinement record, at the end. The body's plugin table
// names the plugs it uses, in the order their data is interleaved; a plug
// the reader lacks is passed over with the skip codes the writer gave it.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/array.h"
#include "runtime/hashmap.h"
#include "runtime/refstring.h"

namespace vex {

class BitStream;
class DuTrans;
class RFIUMFPlug;
class UMFMeshBuilder;
struct DuFace;
struct DuVertex;
struct UMFMeshCounts;
struct UMFRecordInfo;

// Names of the known plugs in plugin tables.
constexpr const char* kPlugNameCoord = "c";
constexpr const char* kPlugNameCreaseNorm = "aN";
constexpr const char* kPlugNameTxt = "t";
constexpr const char* kPlugNameCreaseTxt = "T";
constexpr const char* kPlugNameFaceColor = "fc";
constexpr const char* kPlugNameVertColor = "vc";
constexpr const char* kPlugNameDispSettings = "ds";
constexpr const char* kPlugNameOverallMat = "m";
constexpr const char* kPlugNameTransform = "xf";

// Room a plug makes for per-vertex data in its header; counts beyond it
// (which a hostile header can claim) grow as vertices actually arrive.
constexpr uint32_t kMaxUpFrontVertices = 1u << 20;

// The place named by plug errors that have no place of their own, and what
// plugs that write into the output unit raise without one (the per-object
// and colour plugs say "no obj", the texture plugs "no object").
constexpr const char* kUnknownWhere = "Unknown";
constexpr const char* kNoObject = "no obj";
constexpr const char* kNoTextureObject = "no object";

// A plug's data is read by these slots, each at its point of the body. The
// defaults read nothing, except ReadRecord, which hands the record's new
// vertices and faces to ReadVertex, AddFace and ReadFace.
class UMFIPlug {
public:
    UMFIPlug() = default;
    UMFIPlug(const UMFIPlug&) = delete;
    UMFIPlug& operator=(const UMFIPlug&) = delete;
    virtual ~UMFIPlug() = default;

    // Once per mesh, after the record coder headers, before the base mesh.
    virtual void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts);
    // Once, after the base mesh went through ReadVertex and ReadFace.
    virtual void EndBaseMesh(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts);
    // Once per vertex, when it is created; parent may be null.
    virtual void ReadVertex(BitStream& bits, UMFMeshBuilder& builder, DuVertex* parent, DuVertex* vertex);
    // Every face a refinement record creates, before ReadFace; reads nothing.
    virtual void AddFace(UMFMeshBuilder& builder, DuFace* face);
    // Once per face, when it is created.
    virtual void ReadFace(BitStream& bits, UMFMeshBuilder& builder, DuFace* face);
    // Once per refinement record, after its topology change.
    //   1. If V is one of the record's new vertices: ReadVertex without
    //      parent for the extra vertices numbered below V, for V, then with
    //      parent V for the other extra vertices; otherwise ReadVertex with
    //      parent V for every extra vertex.
    //   2. ReadVertex(V, W).
    //   3. AddFace for every new face, in creation order.
    //   4. ReadFace for every new face, in creation order.
    virtual void ReadRecord(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info);
    // Once, from the body's last chunk.
    virtual void ReadTrailer(BitStream& bits);
    virtual const char* Description() const;

    uint32_t data = 0;
};

// Stored skip codes are code + 8: -8 a packed length then that many bits,
// -7 the same with a 4-bit length field, -6 one packed integer, -5 .. -1
// nothing, k >= 0 exactly k bits.
enum UMFSkipCode : int32_t {
    kSkipPackedLength = -8,
    kSkipPackedLength4 = -7,
    kSkipPackedValue = -6,
    kSkipNothing = -1,
};
constexpr int32_t kSkipCodeBias = 8;

// One line of a body's plugin table.
struct UMFIPlugEntry {
    bool skippable = false;
    int32_t skipHeader = kSkipNothing;    // ReadHeader
    int32_t skipVertex = kSkipNothing;    // ReadVertex
    int32_t skipFace = kSkipNothing;      // ReadFace
    int32_t skipRecord = kSkipNothing;    // ReadRecord
    int32_t skipTrailer = kSkipNothing;   // ReadTrailer
    int32_t skipEndBase = kSkipNothing;   // EndBaseMesh
    RefString name;                       // empty when no plug of the name is available
    RefString listedName;                 // the name as the table lists it, for tools
    UMFIPlug* plug = nullptr;
    bool owned = false;                   // the table deletes the plug
};

// The plug table of one compressed mesh reader: the plugs available by name
// (filled by Register at the start of every body) and the entries of the
// body's plugin table, which the dispatchers walk in table order.
class UMFIPlugs {
public:
    UMFIPlugs() = default;
    UMFIPlugs(const UMFIPlugs&) = delete;
    UMFIPlugs& operator=(const UMFIPlugs&) = delete;
    ~UMFIPlugs() { Flush(); }

    // Makes plug available under name (a copy is kept); a plug already
    // registered under it is replaced, and deleted if it was owned. An owned
    // plug belongs to the table from here on, also when registering fails.
    // A null name is ignored and gives false.
    bool Register(const char* name, UMFIPlug* plug, bool owned);
    // Drops every entry and every available plug, deleting the owned ones.
    void Flush();
    // The plugin table: a packed count, then per entry an unaligned name, a
    // skippable bit and, if set, six packed stored skip codes (header, end of
    // base mesh, vertex, face, record, trailer). A named plug moves from the available ones into its entry.
    // Raises when the table was read since the last Flush, and when a plug
    // is neither available nor skippable.
    void ReadTable(BitStream& bits, UMFMeshBuilder& builder);

    // The dispatchers: every entry in table order, its plug's slot or, for
    // an entry without plug, the skip code for that slot.
    void ReadHeaderAll(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts);
    void EndBaseMeshAll(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts);
    void ReadVertexAll(BitStream& bits, UMFMeshBuilder& builder, DuVertex* parent, DuVertex* vertex);
    void ReadFaceAll(BitStream& bits, UMFMeshBuilder& builder, DuFace* face);
    void ReadRecordAll(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info);
    void ReadTrailerAll(BitStream& bits);

    int32_t entryCount() const { return static_cast<int32_t>(entries_.size()); }
    const UMFIPlugEntry& entry(int32_t i) const { return entries_[static_cast<size_t>(i)]; }
    int32_t tableReadCount() const { return tableReadCount_; }
    // The plug available under name (not yet taken by an entry), or null.
    UMFIPlug* Available(const char* name) const;
    int32_t availableCount() const { return available_.count(); }

private:
    struct Slot {
        UMFIPlug* plug;
        bool owned;
    };

    void ReadEntry(BitStream& bits);

    HashMap<const char*, Slot> available_;
    std::vector<UMFIPlugEntry> entries_;
    int32_t tableReadCount_ = 0;
};

// Passes over the data of a plug that is not available, at the point where
// its slot would read.
void SkipPlugData(BitStream& bits, int32_t code);

// 4-bit length m, then (m > 0) m - 1 bits below an implicit leading one.
uint32_t ReadPackedUInt4(BitStream& bits);

// Makes the attribute plugs of one kind for every compressed mesh body.
// Created once per streamed file, which keeps its factories in
// registration order.
class UMFPlugFactory {
public:
    virtual ~UMFPlugFactory() = default;
    // Creates the factory's plugs, gives them the output unit and
    // registers each, owned, in the plug table of umfPlug's reader.
    virtual void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) = 0;
};

} // namespace vex
