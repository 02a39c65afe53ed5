// Per-object settings: display settings, overall material and transform
// from hand-assembled headers, the transform block's length prefix (read,
// skipped and short), installation, and the quality-curve entry that a
// body may only list as skippable.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "attributes/face_color_plug.h"
#include "attributes/material_reader.h"
#include "attributes/per_object_plugs.h"
#include "display/du_trans.h"
#include "fixtures/error_text.h"
#include "fixtures/reader_stream.h"
#include "fixtures/umf_body_fixture.h"
#include "mesh/umf_mesh_builder.h"
#include "writer/per_object_writer.h"
#include "writer/umf_plugs_writer.h"

namespace vex {
namespace {

// Damaged records and short transform blocks must both fail with exactly this text. For a short
// block the bits after it are still there to read, so it is the block's own length that counts as
// the end.
constexpr const char* kEof = "BitStream: unexpected eof";
// A plug of the given type over a fresh unit.
template <class Plug>
struct Rig {
    // The plug is handed this unit's address in the constructor, so the unit is declared first and
    // destroyed last.
    DuTrans unit;
    Plug plug;
    UMFMeshBuilder builder;
    UMFMeshCounts counts;
    Rig() { plug.SetObject(&unit); }
    void Read(fixtures::MarkedStream& s) { plug.ReadHeader(s.bits(), builder, counts); }
};

// Copies the bytes because reading a float through an integer pointer is undefined. On IEEE floats
// 1.0f gives 0x3F800000.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// ---------------------------------------------------------------- display settings

TEST(DispSettingsPlug, EachBitSetsItsFlagAndNothingElse) {
    struct Case {
        uint32_t word;
        uint32_t flags;  // DuTrans::flags afterwards, from the new unit's 0x101
    };
    // The expected words are the new unit's 0x101 with bits added: 0x1 brings 0x8000 and 0x40, 0x2
    // brings 0x20000, 0x4 brings 0x80000 and 0x8 brings 0x40 alone. So 0x9 gives 0x101 + 0x8000 +
    // 0x40 = 0x8141, the shared 0x40 counting once.
    const Case cases[] = {
        {0x0, 0x00101},        {0x1, 0x08141},  // flat shading also marks normals valid
        {0x2, 0x20101},        {0x4, 0x80101},  {0x8, 0x00141},
        {0x9, 0x08141},        {0xF, 0xA8141},
        {0x10, 0x00101},       {0x7FFFFFF0, 0x00101},  // bits above 0x8 have no effect
    };
    for (const Case& c : cases) {
        Rig<UMFIDispSettingsPlug> rig;
        // One normal is put in beforehand so that a dropped list (count 0) can be told from an
        // untouched one (count 1).
        rig.unit.normals.Append(Vector3{0, 0, 1});
        writer::BitWriter out;
        out.WritePackedUInt(c.word);
        fixtures::MarkedStream s(out);
        rig.Read(s);
        EXPECT_EQ(rig.unit.flags, c.flags) << std::hex << c.word;
        // Flat shading drops the normals; nothing else touches them.
        EXPECT_EQ(rig.unit.normals.count(), (c.word & 0x1) ? 0 : 1) << std::hex << c.word;
        // The header is a single packed integer, so the stream has to stand right behind it even
        // when the word carries bits without effect.
        EXPECT_TRUE(s.AtMarker()) << std::hex << c.word;
    }
}

// ---------------------------------------------------------------- overall material

TEST(OverallMatPlug, ReadsTheRecordTheFlagsAnnounce) {
    Rig<UMFIOverallMatPlug> rig;
    writer::BitWriter out;
    // 0x12 is 0x10 for the power plus 0x02 for the diffuse colour. The 0x20 bit is clear, so the
    // colour takes 24 bits and the whole record 7 + 24 + 7 = 38.
    out.WriteBits(0x12, kMaterialFlagBits);  // diffuse, power; 24-bit colours
    out.WriteBits(0x123456, 24);
    out.WriteBits(90, kMaterialPowerBits);
    fixtures::MarkedStream s(out);
    rig.Read(s);
    ASSERT_TRUE(rig.unit.overallMaterial);
    EXPECT_EQ(rig.unit.overallMaterial->flags, 0x12);
    EXPECT_EQ(rig.unit.overallMaterial->diffuse, 0x123456u);
    EXPECT_EQ(rig.unit.overallMaterial->power, 90);
    // A colour that the flags do not announce comes out as zero.
    EXPECT_EQ(rig.unit.overallMaterial->ambient, 0u);
    EXPECT_TRUE(s.AtMarker());
}

TEST(OverallMatPlug, EmptyRecordReplacesAndDamagedRecordKeepsThePrevious) {
    Rig<UMFIOverallMatPlug> rig;
    // The unit takes this record over; the raw pointer is kept to compare addresses and to look at
    // the colour while the unit still holds it.
    auto* previous = new MaterialRecord();
    previous->flags = MaterialRecord::kAmbient;
    previous->ambient = 0x777777;
    rig.unit.overallMaterial = previous;

    // Flags announce an ambient colour the stream does not have.
    writer::BitWriter cut;
    cut.WriteBits(0x1, kMaterialFlagBits);
    std::vector<uint8_t> bytes = cut.TakeBytes();
    MemBitStream bits;
    // The stream ends after 12 bits: 7 for the flags and 5 of the 24 the ambient colour needs, so
    // the failure falls in the middle of the colour.
    bits.Attach(bytes.data(), 0, kMaterialFlagBits + 5);
    EXPECT_EQ(fixtures::CaughtErrorText([&] { rig.plug.ReadHeader(bits, rig.builder, rig.counts); }), kEof);
    // Address and colour are both checked, because a read straight into the held record would keep
    // the address and still spoil the contents.
    ASSERT_EQ(rig.unit.overallMaterial.get(), previous);
    EXPECT_EQ(previous->ambient, 0x777777u);

    writer::BitWriter out;
    out.WriteBits(kMaterialEmptyFlag, kMaterialFlagBits);
    fixtures::MarkedStream s(out);
    rig.Read(s);
    ASSERT_TRUE(rig.unit.overallMaterial);
    // The old record may be gone by now, so only its address is compared and nothing is read
    // through it.
    EXPECT_NE(rig.unit.overallMaterial.get(), previous);
    // The empty flag is not kept: the new record's flags are 0, unlike the bits that were read.
    EXPECT_EQ(rig.unit.overallMaterial->flags, 0);
    EXPECT_TRUE(s.AtMarker());
}

// ---------------------------------------------------------------- transform

// Prefix L, then the eight floats rotation, translation, scale, then
// L - 256 bits of ones.
void TransformBlock(writer::BitWriter& out, int32_t length, const float (&v)[8]) {
    // The length counts bits and leaves out the prefix itself.
    out.WritePackedUInt(static_cast<uint32_t>(length));
    int32_t left = length;
    for (float f : v) {
        // A float goes in only if all its 32 bits fit. A length of 255 takes seven floats (224
        // bits) and leaves 31 bits to the filler below; a length of 31 takes none.
        if (left < 32) break;
        out.WriteBits(FloatBits(f), 32);
        left -= 32;
    }
    // WriteBits is given at most 32 bits at a time. For a length of 300 the 44 bits left after the
    // floats go out as 32 and then 12.
    for (; left > 0; left -= std::min(left, 32)) out.WriteBits(0xFFFFFFFFu, std::min(left, 32));
}

// The eight values all differ, so two swapped fields cannot pass. They travel as raw bits, which
// is why even 1e-3f can be compared exactly.
constexpr float kValues[8] = {0.5f, -0.5f, 0.25f, 2.0f, 10.0f, -20.0f, 1e-3f, 3.5f};

TEST(TransformPlug, ReadsEightFloatsAndPassesOverTheRestOfTheBlock) {
    Rig<UMFICTransformPlug> rig;
    writer::BitWriter out;
    // 300 bits are 256 for the floats and 44 more that the plug has to pass over before the next
    // data.
    TransformBlock(out, 300, kValues);
    fixtures::MarkedStream s(out);
    rig.Read(s);
    const DuTransform& t = rig.unit.transform;
    // Stored as read: the rotation (norm above 1) is not normalised.
    EXPECT_EQ(t.rotation.x, 0.5f);
    EXPECT_EQ(t.rotation.y, -0.5f);
    EXPECT_EQ(t.rotation.z, 0.25f);
    EXPECT_EQ(t.rotation.w, 2.0f);
    EXPECT_EQ(t.translation.x, 10.0f);
    EXPECT_EQ(t.translation.y, -20.0f);
    EXPECT_EQ(t.translation.z, 1e-3f);
    EXPECT_EQ(t.scale, 3.5f);
    EXPECT_TRUE(s.AtMarker());

    // Skip code 0 ends on the same bit.
    writer::BitWriter again;
    // The first stream is used up, so the same block is written again. Skipping relies on the same
    // length prefix as reading, and both must agree on where the block ends.
    TransformBlock(again, 300, kValues);
    fixtures::MarkedStream skipped(again);
    SkipPlugData(skipped.bits(), kSkipPackedLength);
    EXPECT_TRUE(skipped.AtMarker());
}

TEST(TransformPlug, ShortBlocksFailAfterTheStreamMovedPastThem) {
    // An empty block, one bit less than a single float, and one bit less than all eight.
    for (int32_t length : {0, 31, 255}) {
        Rig<UMFICTransformPlug> rig;
        writer::BitWriter out;
        TransformBlock(out, length, kValues);
        fixtures::MarkedStream s(out);
        EXPECT_EQ(fixtures::CaughtErrorText([&] { rig.Read(s); }), kEof) << length;
        // Even on failure the whole declared block has been passed, so the position depends on the
        // prefix and not on how many floats could be read.
        EXPECT_TRUE(s.AtMarker()) << length;
        // The unit keeps the new unit's transform.
        EXPECT_EQ(rig.unit.transform.scale, 1.0f);
        // This is the check that catches a partial store: a 255-bit block holds seven whole
        // floats, among them a rotation w of 2.0, and none of them may reach the unit. The scale
        // comes eighth and is never complete here.
        EXPECT_EQ(rig.unit.transform.rotation.w, 1.0f);
    }
}

TEST(TransformPlug, ABlockLongerThanTheStreamIsRefused) {
    Rig<UMFICTransformPlug> rig;
    writer::BitWriter out;
    // The length is close to the largest 32-bit signed value, so adding it to a stream position in
    // that type would overflow. Only 32 bits really follow.
    out.WritePackedUInt(0x7FFFFFF0u);
    out.WriteBits(0, 32);
    fixtures::MarkedStream s(out);
    // Some error has to be raised, but its wording is left open, unlike for the short blocks.
    EXPECT_NE(fixtures::CaughtErrorText([&] { rig.Read(s); }), "no error");
    EXPECT_EQ(rig.unit.transform.scale, 1.0f);
}

// ---------------------------------------------------------------- installation

TEST(PerObjectFactory, InstallsEveryPlugOfTheUnitInOrderWithItsDescription) {
    fixtures::UMFPlugHarness h;
    h.plug().BeginRead();
    const UMFIPlugs& table = h.plug().plugTable();
    DuTrans* unit = h.plug().output();
    struct Expected {
        const char* name;
        const char* description;
    };
    const Expected plugs[] = {
        {kPlugNameVertColor, "Vertex Color Plugin"},  {kPlugNameCoord, "Coordinate Plugin"},
        {kPlugNameFaceColor, "Face Color Plugin"},    {kPlugNameTxt, "Texture Coordinate Plugin"},
        {kPlugNameCreaseTxt, "Multiple Material Plugin"}, {kPlugNameCreaseNorm, "Crease Normals Plugin"},
        {kPlugNameDispSettings, "Display Settings Plugin"},
        {kPlugNameOverallMat, "Overall Material Plugin"}, {kPlugNameTransform, "Transform Plugin"},
    };
    for (const Expected& e : plugs) {
        UMFIPlug* p = table.Available(e.name);
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_STREQ(p->Description(), e.description);
        // Only plugs built on UMFICommonPlug expose the unit they write to. The others are checked
        // by name and description alone.
        if (auto* common = dynamic_cast<UMFICommonPlug*>(p)) {
            EXPECT_EQ(common->object, unit) << e.name;
        }
    }
    // The table must hold the very object that vertColorPlug() returns; a second vertex colour
    // plug would leave that one without data.
    EXPECT_EQ(table.Available(kPlugNameVertColor), &h.plug().vertColorPlug());
    // The count rules out extra plugs, which the lookups by name above would not notice.
    EXPECT_EQ(table.availableCount(), static_cast<int32_t>(std::size(plugs)));
}

TEST(PerObjectFactory, AMissingUnitStopsAtTheFirstPlugAndLeavesNoneBehind) {
    RFIUMFPlug umf;
    // The check for the unit comes before the first plug is added, so the table is still empty
    // after the error.
    EXPECT_EQ(fixtures::CaughtErrorText([&] { UMFPerObjectFactory().Install(umf, nullptr); }), "Unknown: no obj");
    EXPECT_EQ(umf.plugTable().availableCount(), 0);
    // The quality-curve factory adds no plug and accepts a null unit. That is why the entry \"q\"
    // further down is unknown to the reader.
    UMFQualCurveFactory().Install(umf, nullptr);
    EXPECT_EQ(umf.plugTable().availableCount(), 0);
}

// ---------------------------------------------------------------- whole bodies

struct SettingsBody {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(12, 61);
    writer::UMFBodyOptions options;
    SettingsBody() { options.recordsPerChunk = 4; }
};

// A null callback gives the body without extra plugs, which serves as the reference for the same
// mesh.
fixtures::UMFBody Render(const SettingsBody& b, const std::function<void(writer::UMFBodyWriter&)>& add) {
    return fixtures::WriteBody(b.mesh, b.options, {12, 12, 12}, add);
}

TEST(PerObjectBodies, SettingsReachTheUnitAndTheMeshReadsOn) {
    SettingsBody b;
    // Results with settings are compared with this one. A plug that read a bit too many or too few
    // would shift the mesh data behind it and show up as a difference.
    fixtures::UMFReadResult reference = fixtures::ReadBlocking(Render(b, nullptr));
    ASSERT_TRUE(reference.errors.empty());

    MaterialRecord material;
    // The specular value uses its top byte, 0xFF, which only the 32-bit form of a colour can
    // carry.
    material.flags = MaterialRecord::kSpecular | MaterialRecord::kColours32;
    material.specular = 0xFF10E0D0u;
    writer::UMFDispSettingsWriter ds(0x9);
    writer::UMFOverallMatWriter m(material);
    writer::UMFTransformBlock block;
    block.record.scale = 2.5f;
    block.record.translation = Vector3{1, 2, 3};
    // Together with the floats this makes 300 bits, so the mesh reads on correctly only if the
    // surplus is passed over.
    block.extraBits = 44;
    writer::UMFTransformWriter xf(block);
    // The writers are handed over by address and must live until Render returns; after that only
    // the rendered bytes are used.
    fixtures::UMFBody body = Render(b, [&](writer::UMFBodyWriter& w) {
        w.AddPlug(kPlugNameDispSettings, &ds);
        w.AddPlug(kPlugNameOverallMat, &m);
        w.AddPlug(kPlugNameTransform, &xf);
    });
    // The first round reads the body blocking, the second feeds it in random pieces. Each has its
    // own harness, so no state carries over.
    for (int32_t fed = 0; fed < 2; ++fed) {
        fixtures::UMFPlugHarness h;
        if (fed) h.Feed(body, fixtures::RandomPieces(body.bytes.size(), 7, 62));
        else h.ReadBlocking(body);
        fixtures::UMFReadResult r = h.Result();
        EXPECT_EQ(r, reference) << fixtures::Describe(r);
        // The unit is looked at only between LockOutput and UnlockOutput.
        DuTrans* unit = h.plug().LockOutput(true);
        ASSERT_NE(unit, nullptr);
        EXPECT_TRUE(unit->HasFlag(DuTrans::FlatShading));
        EXPECT_TRUE(unit->HasFlag(DuTrans::NormalsValid));
        ASSERT_TRUE(unit->overallMaterial);
        EXPECT_EQ(unit->overallMaterial->specular, 0xFF10E0D0u);
        EXPECT_EQ(unit->overallMaterial->flags, MaterialRecord::kSpecular | MaterialRecord::kColours32);
        EXPECT_EQ(unit->transform.scale, 2.5f);
        EXPECT_EQ(unit->transform.translation.z, 3.0f);
        // The rotation was never set above, so this is the block's default coming through.
        EXPECT_EQ(unit->transform.rotation.w, 1.0f);
        h.plug().UnlockOutput();
    }
}

TEST(PerObjectBodies, ATransformListedSkippableReadsTheSameAsOneListedPlainly) {
    SettingsBody b;
    writer::UMFTransformBlock block;
    block.record.scale = 0.125f;
    block.extraBits = 9;
    writer::UMFTransformWriter own(block);
    // The length must be written once. Here the skip code in the plug table brings it, so the
    // writer leaves its own out; a second length would be read as the start of the rotation.
    block.ownPrefix = false;
    writer::UMFTransformWriter prefixedByTable(block);
    writer::PlugSkipCodes codes;
    codes.header = writer::StoredSkip::kPackedLength;
    fixtures::UMFBody plainly = Render(b, [&](writer::UMFBodyWriter& w) { w.AddPlug(kPlugNameTransform, &own); });
    fixtures::UMFBody skippable = Render(
        b, [&](writer::UMFBodyWriter& w) { w.AddSkippablePlug(kPlugNameTransform, codes, &prefixedByTable); });
    for (const fixtures::UMFBody* body : {&plainly, &skippable}) {
        fixtures::UMFPlugHarness h;
        h.ReadBlocking(*body);
        ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
        DuTrans* unit = h.plug().LockOutput(true);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->transform.scale, 0.125f);
        h.plug().UnlockOutput();
    }
}

TEST(PerObjectBodies, AnEmptyTransformBlockFailsTheBody) {
    SettingsBody b;
    writer::UMFTransformBlock block;
    // Without floats the read fails at the first rotation value.
    block.floats = 0;
    writer::UMFTransformWriter xf(block);
    fixtures::UMFReadResult r =
        fixtures::ReadBlocking(Render(b, [&](writer::UMFBodyWriter& w) { w.AddPlug(kPlugNameTransform, &xf); }));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], kEof);
    // An error in one plug's header costs the whole mesh, not just the transform.
    EXPECT_FALSE(r.hasMesh);
}

TEST(QualityCurveEntry, RefusedWithoutSkipCodesAndPassedOverWithThem) {
    SettingsBody b;
    fixtures::UMFReadResult reference = fixtures::ReadBlocking(Render(b, nullptr));
    // Default codes give the reader no way to step over the entry, so an unknown name has to stop
    // the body.
    writer::PlugSkipCodes none;
    writer::UMFSkippedPlugWriter plain(none);
    fixtures::UMFReadResult refused =
        fixtures::ReadBlocking(Render(b, [&](writer::UMFBodyWriter& w) { w.AddPlug("q", &plain); }));
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0], "Plugin doesn't exist and cannot be skipped");
    EXPECT_FALSE(refused.hasMesh);

    // Every form of skip code, one per slot.
    writer::PlugSkipCodes codes;
    codes.header = writer::StoredSkip::kPackedLength;
    codes.endBase = writer::StoredSkip::kPackedLength4;
    codes.vertex = writer::StoredSkip::kPackedValue;
    codes.face = writer::StoredSkip::Fixed(5);
    codes.record = writer::StoredSkip::kPackedLength;
    codes.trailer = writer::StoredSkip::kNothing + 2;
    writer::UMFSkippedPlugWriter curve(codes);
    // The codes go both to the table and to the writer. The two must match, since the reader moves
    // on by the table's codes and would otherwise land inside the plug's data.
    fixtures::UMFBody body = Render(b, [&](writer::UMFBodyWriter& w) { w.AddSkippablePlug("q", codes, &curve); });
    EXPECT_EQ(fixtures::ReadBlocking(body), reference);
    // Fed in pieces, the input can stop in the middle of skipped data, and the skip has to carry
    // on with the next piece.
    EXPECT_EQ(fixtures::ReadFed(body, fixtures::RandomPieces(body.bytes.size(), 5, 63)), reference);
}

}  // namespace
}  // namespace vex
