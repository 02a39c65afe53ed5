// Compressed mesh bodies assembled bit by bit from the format's rules, with
// the resulting topology and positions worked out by hand: a base mesh (a
// tetrahedron), a simple split, a simple split with a flip, a general
// record and a fan cut. Nothing here comes from the writer's encoders or
// the reader's own algorithms, so a misreading that both share shows here.
//
// The record coders are set up so that their decisions need no
// hand-computed arithmetic code: a coder whose bit budget is 0 reads no bit
// and its code value stays 0, so every decision is the last symbol still
// allowed (Decode gives hi - 1, DecodeBelow(limit) gives min(limit, hi) - 1);
// a coder with budget 16 whose code bits are 1000...0 decides symbol 0
// first. Indices are ReadIndex bisections: for n = 4 two bits, high first;
// for n = 3 a 0 alone is index 0.
//
// The base mesh, a tetrahedron over v0 (0,0,0), v1 (3,0,0), v2 (0,3,0),
// v3 (0,0,3):
//   f0 = (0,2,1)  f1 = (0,1,3)  f2 = (0,3,2)  f3 = (1,2,3)
// Corner k of face f links to the face across the edge from corner k+2 to
// corner k (the next face around the corner's vertex):
//   f0: f1 f2 f3   f1: f2 f0 f3   f2: f0 f1 f3   f3: f1 f0 f2
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "display/virt_history.h"
#include "fixtures/umf_body_fixture.h"
#include "writer/bit_writer.h"

namespace vex {
namespace {

using writer::BitWriter;
using Triangle = std::array<int32_t, 3>;

// ---- fields, each written as the format lays it out

// Bits in stream order, "0" and "1".
void Bits(BitWriter& w, const std::string& bits) {
    for (char c : bits) w.WriteBit(c == '1');
}

// A signed integer: the sign bit, then the magnitude as a packed integer.
void SignedInt(BitWriter& w, int32_t v) {
    w.WriteBit(v < 0);
    w.WritePackedUInt(static_cast<uint32_t>(v < 0 ? -v : v));
}

// A record coder's header: the symbol count (coders 2 to 10 only), the bit
// budget, then min(16, budget) code bits, the most significant first.
constexpr uint32_t kFixedAlphabet = 0;
void Coder(BitWriter& w, uint32_t count, uint32_t budget = 0, uint32_t code = 0) {
    if (count != kFixedAlphabet) w.WritePackedUInt(count);
    w.WritePackedUInt(budget);
    for (uint32_t i = 0; i < budget && i < 16; ++i) w.WriteBit((code >> (15 - i)) & 1);
}
constexpr uint32_t kFirstSymbolZero = 0x8000;  // with budget 16: the first decision is 0

// A range decoder's header without gaps: lo, the count, and (for more than
// two values) a 0 for "no gap node".
void Range(BitWriter& w, int32_t lo, uint32_t count) {
    SignedInt(w, lo);
    w.WritePackedUInt(count);
    if (count > 2) w.WriteBit(false);
}

// The eleven coders' counts: 0 for the two of fixed alphabet {0, 1}.
struct Coders {
    uint32_t budget0 = 0, code0 = 0;  // coder 0, record kind: budget 0 decides 1, simple split
    uint32_t budget1 = 0, code1 = 0;  // coder 1, fan cut: budget 0 decides 1, cut
    uint32_t flips = 1;               // coder 2: 1 symbol, no flips
    uint32_t faces = 1;               // coder 3: new faces m
    uint32_t listed = 1;              // coder 4
    uint32_t extra = 1;               // coder 5
    uint32_t splitOffset = 2;         // coder 6
    uint32_t cutLength = 2;           // coder 7
    uint32_t fanPosition = 3;         // coder 8
    uint32_t vwuFaces = 2;            // coder 9
    uint32_t flipPosition = 1;        // coder 10
};

void WriteCoders(BitWriter& w, const Coders& c) {
    Coder(w, kFixedAlphabet, c.budget0, c.code0);
    Coder(w, kFixedAlphabet, c.budget1, c.code1);
    for (uint32_t count : {c.flips, c.faces, c.listed, c.extra, c.splitOffset, c.cutLength, c.fanPosition, c.vwuFaces,
                           c.flipPosition})
        Coder(w, count);
}

// The coordinate plug's header: the box [0, 3]^3 on a 2-bit grid (step 1),
// differences of exactly (1, 1, 1) (one-value alphabets, no bits), and
// absolute values in [0, 4) (two bits each, high first).
void CoordinateHeader(BitWriter& w) {
    for (int axis = 0; axis < 3; ++axis) w.WriteFloat(0.0f);
    for (int axis = 0; axis < 3; ++axis) w.WriteFloat(3.0f);
    for (int axis = 0; axis < 3; ++axis) w.WriteBits(2, 5);
    for (int axis = 0; axis < 3; ++axis) Range(w, 1, 1);
    for (int axis = 0; axis < 3; ++axis) Range(w, 0, 4);
}

// The tetrahedron: corner vertices, then neighbour faces, each ReadIndex(4);
// then each vertex's absolute grid point x, y, z.
void Tetrahedron(BitWriter& w) {
    Bits(w, "00" "10" "01");  // f0 = (0, 2, 1)
    Bits(w, "00" "01" "11");  // f1 = (0, 1, 3)
    Bits(w, "00" "11" "10");  // f2 = (0, 3, 2)
    Bits(w, "01" "10" "11");  // f3 = (1, 2, 3)
    Bits(w, "01" "10" "11");  // f0: f1 f2 f3
    Bits(w, "10" "00" "11");  // f1: f2 f0 f3
    Bits(w, "00" "01" "11");  // f2: f0 f1 f3
    Bits(w, "01" "00" "10");  // f3: f1 f0 f2
    Bits(w, "00" "00" "00");  // v0 (0, 0, 0)
    Bits(w, "11" "00" "00");  // v1 (3, 0, 0)
    Bits(w, "00" "11" "00");  // v2 (0, 3, 0)
    Bits(w, "00" "00" "11");  // v3 (0, 0, 3)
}

void Chunk(BitWriter& body, const BitWriter& payload) {
    body.WritePackedUInt(static_cast<uint32_t>(payload.Tell()));
    body.Append(payload);
}

// A body over the tetrahedron with one plug, "c", and `records` records
// whose bits are `recordBits` (one record per chunk).
fixtures::UMFBody Body(const Coders& coders, int32_t records, const std::vector<std::string>& recordBits) {
    BitWriter header;
    header.WritePackedUInt(0);        // version
    header.WritePackedUInt(2);        // flags: the ring rule
    header.WritePackedUInt(1);        // plugin table: one entry
    header.WriteString("c", false);   //   "c"
    header.WriteBit(false);           //   not skippable
    header.WritePackedUInt(4 + static_cast<uint32_t>(records));  // max vertices
    header.WritePackedUInt(4 + 2 * static_cast<uint32_t>(records));  // max faces
    header.WritePackedUInt(4);        // base vertices
    header.WritePackedUInt(4);        // base faces
    header.WritePackedUInt(static_cast<uint32_t>(records));
    header.WritePackedUInt(0);        // base position
    header.WritePackedUInt(1);        // records per chunk
    WriteCoders(header, coders);
    CoordinateHeader(header);
    Tetrahedron(header);

    BitWriter body;
    Chunk(body, header);
    for (const std::string& bits : recordBits) {
        BitWriter record;
        Bits(record, bits);
        Chunk(body, record);
    }
    Chunk(body, BitWriter());  // trailer: nothing
    fixtures::UMFBody out;
    out.bits = body.Tell();
    out.bytes = body.TakeBytes();
    out.bytes.push_back(0);
    return out;
}

struct Expected {
    std::vector<Triangle> faces;
    std::vector<Vector3> positions;
};

const std::vector<Vector3> kTetrahedronPositions = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}};
const std::vector<Triangle> kTetrahedronFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// W of every record: V = v0 plus the difference (1, 1, 1).
std::vector<Vector3> WithW() {
    std::vector<Vector3> p = kTetrahedronPositions;
    p.push_back({1, 1, 1});
    return p;
}

// Reads the body blocking and fed a byte at a time, checks both against
// the hand-worked result, and returns the mesh's links for further checks.
std::vector<std::array<DuLink, 3>> ExpectMesh(const fixtures::UMFBody& body, const Expected& expected) {
    std::vector<std::array<DuLink, 3>> links;
    for (bool fed : {false, true}) {
        fixtures::UMFPlugHarness h;
        if (fed) h.Feed(body, {1});
        else h.ReadBlocking(body);
        EXPECT_TRUE(h.errors().empty()) << (fed ? "fed: " : "blocking: ") << (h.errors().empty() ? "" : h.errors().front());
        DuTrans* unit = h.plug().LockOutput(true);
        if (!unit) {
            ADD_FAILURE() << "no mesh";
            continue;
        }
        const DuTriang& mesh = *unit->triangulation;
        EXPECT_EQ(mesh.vertexCount(), static_cast<int32_t>(expected.positions.size()));
        EXPECT_EQ(mesh.faceCount(), static_cast<int32_t>(expected.faces.size()));
        if (mesh.faceCount() != static_cast<int32_t>(expected.faces.size())) {
            h.plug().UnlockOutput();
            continue;
        }
        links.clear();
        for (int32_t f = 0; f < mesh.faceCount(); ++f) {
            const DuFace* face = mesh.Face(f);
            EXPECT_EQ((Triangle{face->v[0], face->v[1], face->v[2]}), expected.faces[static_cast<size_t>(f)]) << "face " << f;
            links.push_back({face->link[0], face->link[1], face->link[2]});
        }
        EXPECT_EQ(unit->positions.count(), static_cast<int32_t>(expected.positions.size()));
        for (size_t v = 0; v < expected.positions.size() && static_cast<int32_t>(v) < unit->positions.count(); ++v) {
            const Vector3& p = unit->positions[static_cast<int32_t>(v)];
            EXPECT_EQ(p.x, expected.positions[v].x) << "vertex " << v;
            EXPECT_EQ(p.y, expected.positions[v].y) << "vertex " << v;
            EXPECT_EQ(p.z, expected.positions[v].z) << "vertex " << v;
        }
        h.plug().UnlockOutput();
    }
    return links;
}

DuLink L(int32_t face, int32_t edge) { return MakeLink(face, edge); }

TEST(FixedBytes, TetrahedronBaseMesh) {
    std::vector<std::array<DuLink, 3>> links = ExpectMesh(Body(Coders(), 0, {}), {kTetrahedronFaces, kTetrahedronPositions});
    // Corner k's link, in slot k + 1, designates corner j of the next face
    // around the vertex as (g, j + 2).
    const std::vector<std::array<DuLink, 3>> expected = {
        {L(3, 2), L(1, 2), L(2, 1)},  // f0: corner 2 (v1) -> f3 corner 0, corner 0 -> f1 corner 0, corner 1 (v2) -> f2 corner 2
        {L(3, 1), L(2, 2), L(0, 1)},
        {L(3, 0), L(0, 2), L(1, 1)},
        {L(2, 0), L(1, 0), L(0, 0)},
    };
    EXPECT_EQ(links, expected);
}

// V = v0 (bits 00). Its canonical corner is (f2, 2); a = 2 steps reach
// (f1, 2), so A = (f1, 1) and y = (f2, 2); b = 1 step gives z = (f0, 2),
// B = (f0, 1). P = f1.v[2] = 3, Q = f0.v[2] = 1: F2 = f5 = (0, 3, 4),
// F1 = f4 = (0, 4, 1), and the faces from across A up to face(B), f2 and f0,
// hand their corner at v0 to W = v4.
const std::vector<Triangle> kAfterSplit = {{4, 2, 1}, {0, 1, 3}, {4, 3, 2}, {1, 2, 3}, {0, 4, 1}, {0, 3, 4}};

TEST(FixedBytes, SimpleSplit) {
    std::vector<std::array<DuLink, 3>> links = ExpectMesh(Body(Coders(), 1, {"00"}), {kAfterSplit, WithW()});
    ASSERT_EQ(links.size(), 6u);
    // F2.link = (LA, (F1, 2), A) and F1.link = (B, LB, (F2, 1)); the four
    // neighbours now point back at the new faces.
    EXPECT_EQ(links[5], (std::array<DuLink, 3>{L(2, 2), L(4, 2), L(1, 1)}));
    EXPECT_EQ(links[4], (std::array<DuLink, 3>{L(0, 1), L(1, 2), L(5, 1)}));
    EXPECT_EQ(links[1][1], L(5, 2));
    EXPECT_EQ(links[2][2], L(5, 0));
    EXPECT_EQ(links[1][2], L(4, 1));
    EXPECT_EQ(links[0][1], L(4, 0));
}

// The same split, then one flip at W's first corner (s = 0): the edge of
// f5 opposite W, v0-v3, shared with f1. The diagonal moves to v4-v1:
// f5 = (0, 1, 4), f1 = (4, 1, 3).
TEST(FixedBytes, SimpleSplitWithAFlip) {
    Coders coders;
    coders.flips = 2;  // one flip
    std::vector<Triangle> faces = kAfterSplit;
    faces[5] = {0, 1, 4};
    faces[1] = {4, 1, 3};
    std::vector<std::array<DuLink, 3>> links = ExpectMesh(Body(coders, 1, {"00"}), {faces, WithW()});
    ASSERT_EQ(links.size(), 6u);
    EXPECT_EQ(links[5], (std::array<DuLink, 3>{L(1, 2), L(4, 2), L(4, 1)}));
    EXPECT_EQ(links[1], (std::array<DuLink, 3>{L(3, 1), L(2, 2), L(5, 0)}));
    EXPECT_EQ(links[4][1], L(5, 2));
    EXPECT_EQ(links[2][2], L(1, 1));
}

// A general record (coder 0 decides 0) without a cut (coder 1 decides 0),
// no listed or extra vertices, one new face (m = 1) of orientation
// (V, W, U) (t = 1). V = v0 (bits 00); the ring candidates of v0's fan
// are {1, 2, 3} and U = candidates[0] = v1 (bit 0). The face f4 = (0, 4, 1)
// enters v0's fan after (f1, 2) (2 steps from (f2, 2)), makes W a fan of
// one, and enters v1's fan after (f0, 1) (2 steps from (f3, 2)).
TEST(FixedBytes, GeneralRecordWithOneNewFace) {
    Coders coders;
    coders.budget0 = coders.budget1 = 16;
    coders.code0 = coders.code1 = kFirstSymbolZero;
    coders.faces = 2;  // m = 1
    std::vector<Triangle> faces = kTetrahedronFaces;
    faces.push_back({0, 4, 1});
    std::vector<std::array<DuLink, 3>> links = ExpectMesh(Body(coders, 1, {"00" "0"}), {faces, WithW()});
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[4], (std::array<DuLink, 3>{L(3, 2), L(2, 2), L(4, 0)}));
    EXPECT_EQ(links[1][1], L(4, 2));
    EXPECT_EQ(links[0][0], L(4, 1));
}

// A fan cut without new faces (m = 0): V = v0, a = 2 steps from (f2, 2)
// give x = (f1, 2), A = (f1, 1); b = 1 step more gives z = (f2, 2),
// B = (f2, 1). Swapping the slots of A and B splits v0's fan in two: f2
// goes to W = v4 (a fan of one), f0 and f1 stay with v0.
TEST(FixedBytes, FanCut) {
    Coders coders;
    coders.budget0 = 16;
    coders.code0 = kFirstSymbolZero;  // general record; coder 1 (budget 0) cuts
    coders.faces = 1;                 // m = 0
    coders.vwuFaces = 1;
    std::vector<Triangle> faces = kTetrahedronFaces;
    faces[2] = {4, 3, 2};
    std::vector<std::array<DuLink, 3>> links = ExpectMesh(Body(coders, 1, {"00"}), {faces, WithW()});
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[1][1], L(0, 2));  // v0's fan: f1 -> f0 -> f1
    EXPECT_EQ(links[0][1], L(1, 2));
    EXPECT_EQ(links[2][1], L(2, 2));  // W's fan: f2 alone
}

} // namespace
} // namespace vex
