// The "umf" body reader: chunks, header fields, counts, blocking and fed
// reading, and the plug's life cycle.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "fixtures/umf_body_fixture.h"
#include "mesh/umf_history.h"

namespace vex {
namespace {

using fixtures::Describe;
using fixtures::ReadBlocking;
using fixtures::ReadFed;
using fixtures::UMFBody;
using fixtures::UMFPlugHarness;
using fixtures::UMFReadResult;
using fixtures::WriteBody;

// The text expected when counts contradict each other, when the records need more vertices than
// the header allows and when a chunk reaches past the body. Spare bits inside a chunk are told
// apart from these by another text, "Corrupt data".
constexpr const char* kFileCorrupt = "UMF Reader: File is corrupt";

// The flags must fit the rule the mesh was made under, so the corner rule case passes 0 both to
// EveryRecordKind and here, while a plain Options(7) goes with a ring rule mesh.
writer::UMFBodyOptions Options(uint32_t perChunk, uint32_t basePosition = 0, uint32_t flags = kUMFRingRuleFlag) {
    writer::UMFBodyOptions o;
    o.recordsPerChunk = perChunk;
    o.basePosition = basePosition;
    o.flags = flags;
    return o;
}

// Rounds up to whole bytes, as a body may end inside one: 17 bits take (17 + 7) / 8 = 3 bytes.
size_t BodyBytes(const UMFBody& body) { return static_cast<size_t>((body.bits + 7) / 8); }

// Draws a mix of record kinds, which RefinedSphere's simple splits do not give. The same seed must
// give the same mesh, since a failure is reported only by its case name.
writer::UMFSampleMesh EveryRecordKind(uint32_t headerFlags, int32_t records, uint64_t seed) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.5;
    o.flipShare = 0.3;
    return writer::RandomRecordsMesh(writer::Octahedron(), headerFlags, records, seed, o);
}

// ---------------------------------------------------------------- whole bodies

struct BodyCase {
    const char* name;
    writer::UMFSampleMesh mesh;
    writer::UMFBodyOptions options;
    // Null for a sound body. Tests also take it as the mark of damage:
    // CompleteBodiesReachTheirFullMesh skips each case that has it set.
    std::function<void(writer::UMFBodyWriter&)> adjust;
};

// Shared by the feeding test, which runs the whole list, and the full mesh test, which runs only
// the sound ones. A new damaged case must still have a readable header, because the feeding test
// asserts a mesh for every entry.
std::vector<BodyCase> BodyCases() {
    std::vector<BodyCase> cases;
    // Sixty records do not divide by 7, so the body has eight full chunks and a last one of 4.
    cases.push_back({"simple splits", writer::RefinedSphere(60, 1), Options(7, 5), nullptr});
    cases.push_back({"every kind, ring rule", EveryRecordKind(kUMFRingRuleFlag, 60, 2), Options(5, 10), nullptr});
    cases.push_back({"every kind, corner rule", EveryRecordKind(0, 40, 3), Options(64, 0, 0), nullptr});
    cases.push_back({"no records", writer::RefinedSphere(0, 4), Options(4), nullptr});
    cases.push_back({"one record per chunk", writer::RefinedSphere(9, 5), Options(1, 9), nullptr});
    // Damaged bodies must fail the same way however they arrive.
    cases.push_back({"spare bit in a record chunk", writer::RefinedSphere(20, 6), Options(4),
                     [](writer::UMFBodyWriter& w) { w.AddSpareBits(2, 1); }});
    // Five fewer vertices still leave room for the record count of 20, so the header passes and
    // the failure comes later, among the record chunks.
    cases.push_back({"too many vertices", writer::RefinedSphere(20, 7), Options(3),
                     [](writer::UMFBodyWriter& w) { w.AdjustCounts([](UMFMeshCounts& c) { c.maxVertices -= 5; }); }});
    return cases;
}

TEST(UMFReaderFeeding, FedInAnyPiecesEqualsBlocking) {
    for (const BodyCase& c : BodyCases()) {
        SCOPED_TRACE(c.name);
        UMFBody body = WriteBody(c.mesh, c.options, {14, 14, 14}, c.adjust);
        UMFReadResult blocking = ReadBlocking(body);
        // Without this check, two reads that both failed at the header would compare equal and
        // prove nothing.
        ASSERT_TRUE(blocking.hasMesh) << Describe(blocking);
        // Pieces of one byte make the reader stop and resume at every byte boundary, inside length
        // prefixes as well as payloads.
        UMFReadResult oneByte = ReadFed(body, {1});
        EXPECT_EQ(oneByte, blocking) << Describe(oneByte) << "\nvs\n" << Describe(blocking);
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            UMFReadResult random = ReadFed(body, fixtures::RandomPieces(BodyBytes(body), 40, seed));
            EXPECT_EQ(random, blocking) << "seed " << seed << ": " << Describe(random);
        }
        // The opposite extreme: one feed brings all the chunks, so the reader has to go on through
        // them without waiting for another call.
        UMFReadResult whole = ReadFed(body, {static_cast<int32_t>(BodyBytes(body))});
        EXPECT_EQ(whole, blocking) << Describe(whole);
    }
}

TEST(UMFReader, CompleteBodiesReachTheirFullMesh) {
    for (const BodyCase& c : BodyCases()) {
        if (c.adjust) continue;
        SCOPED_TRACE(c.name);
        UMFBody body = WriteBody(c.mesh, c.options);
        UMFReadResult r = ReadBlocking(body);
        ASSERT_TRUE(r.errors.empty()) << Describe(r);
        EXPECT_EQ(r.mesh.faceCount, c.mesh.fullFaceCount);
        EXPECT_EQ(r.mesh.vertexCount, static_cast<int32_t>(c.mesh.positions.size()));
        EXPECT_EQ(r.positions.size(), c.mesh.positions.size());
        int32_t records = static_cast<int32_t>(c.mesh.records.size());
        // A history exists only if there are records. Without one the fields below have nothing to
        // describe, so the loop moves on.
        EXPECT_EQ(r.hasHistory, records > 0);
        if (records == 0) continue;
        EXPECT_EQ(r.records, records);
        // The reader leaves the mesh at its newest record, not at the base position the header
        // names: the first case has base position 5 and must end at 60.
        EXPECT_EQ(r.position, records);
        EXPECT_EQ(r.basePosition, static_cast<int32_t>(c.options.basePosition));
        EXPECT_EQ(r.maxFaces, c.mesh.fullFaceCount);
        EXPECT_EQ(r.maxVertices, static_cast<int32_t>(c.mesh.positions.size()));
    }
}

// With the right size the read must stop on the body's last bit. With one bit less, the trailer is
// refused, but only after the five record chunks (6, 6, 6, 6 and 1) are in.
TEST(UMFReader, BlockingReadEndsExactlyAtTheBodyEnd) {
    UMFBody body = WriteBody(writer::RefinedSphere(25, 8), Options(6));
    for (int64_t shortBy : {0, 1}) {
        SCOPED_TRACE(shortBy);
        UMFPlugHarness h;
        MemBitStream stream;
        // The stream covers every byte of the buffer, so running out of data cannot stop the read.
        // Only the size set on the tag below tells the reader where the body ends.
        stream.Attach(body.bytes.data(), 0, static_cast<int32_t>(body.bytes.size() * 8));
        h.plug().SetTag(RFIUMFPlug::kTagName, static_cast<int32_t>(body.bits - shortBy));
        RFIFile file;
        try {
            h.plug().Read(stream, file);
            // Reached only if Read did not throw, which is right for the exact size alone. The
            // catch block holds the matching check, so neither outcome can pass for the wrong
            // size.
            EXPECT_EQ(shortBy, 0);
            EXPECT_EQ(stream.Tell(), body.bits);
        } catch (const ErrorX& e) {
            // A chunk that reaches past the tag's body is refused before it is read.
            EXPECT_EQ(shortBy, 1);
            EXPECT_EQ(fixtures::ErrorText(e), kFileCorrupt);
            // The missing bit belongs to the trailer, so the refusal costs no records.
            EXPECT_EQ(h.Result().records, 25);
        }
    }
}

// A tag that declares its body a few bits short leaves the last chunk
// reaching into the fill bits of the body's last byte. A fed body gets that
// byte whole; it must be refused there all the same, as the blocking read
// refuses it, and not decode the chunk from fill bits.
TEST(UMFReader, ChunkIntoTheFillBitsIsRefusedFedAsBlocking) {
    UMFBody body = WriteBody(writer::RefinedSphere(25, 8), Options(6));
    for (int64_t shortBy = 1; shortBy < 8; ++shortBy) {
        SCOPED_TRACE(shortBy);
        // Only the declared length shrinks. The bytes are copied unchanged, so the bits beyond the
        // new end are still there to be decoded by a reader that fails to check.
        UMFBody declared = body;
        declared.bits -= shortBy;
        UMFReadResult blocking = ReadBlocking(declared);
        EXPECT_EQ(blocking.errors, std::vector<std::string>{kFileCorrupt});
        for (int32_t piece : {1, 7, 1000}) {
            UMFReadResult fed = ReadFed(declared, {piece});
            EXPECT_TRUE(fed == blocking) << "pieces of " << piece << "\nfed:      " << Describe(fed) << "\nblocking: " << Describe(blocking);
        }
    }
}

TEST(UMFReader, BodyWithoutRecordsHasHeaderAndTrailerOnly) {
    UMFBody body = WriteBody(writer::RefinedSphere(0, 9), Options(4));
    EXPECT_EQ(body.chunkStarts.size(), 2u);
    UMFReadResult r = ReadBlocking(body);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.hasMesh);
    EXPECT_FALSE(r.hasHistory);
    // The eight faces of the unrefined base mesh, which has to come from the header chunk since no
    // record chunk follows.
    EXPECT_EQ(r.mesh.faceCount, 8);
}

// ---------------------------------------------------------------- chunks

// The bytes up to and including the one that holds bit `bit`.
size_t BytesThrough(int64_t bit) { return static_cast<size_t>(bit / 8 + 1); }

// Asks the harness for a new result each time, so it gives the records applied so far and can be
// used between feeds.
int32_t RecordsRead(UMFPlugHarness& h) { return h.Result().records; }

// Bytes that hold every bit before `bit` and at most 7 bits from there on:
// too few for any record chunk's length field and payload.
size_t BytesBefore(int64_t bit) { return static_cast<size_t>((bit + 7) / 8); }

// Feeds up to each chunk's start in turn and checks that just the chunks already complete have
// been applied. No chunk may wait for the one after it to arrive.
TEST(UMFReaderChunks, TenRecordsInChunksOfFourFourTwo) {
    UMFBody body = WriteBody(writer::RefinedSphere(10, 10), Options(4));
    ASSERT_EQ(body.chunkStarts.size(), 5u);  // header, 3 record chunks, trailer
    UMFPlugHarness h;
    size_t fed = 0;
    // Indexed by chunk - 1: before chunk 1 only the header is in, so 0 records; before the
    // trailer, chunk 4, all 4 + 4 + 2 = 10 are.
    const int32_t expected[] = {0, 4, 8, 10};
    for (size_t chunk = 1; chunk < body.chunkStarts.size(); ++chunk) {
        size_t upTo = BytesBefore(body.chunkStarts[chunk]);
        h.FeedRange(body, fed, upTo);
        fed = upTo;
        UMFReadResult r = h.Result();
        EXPECT_TRUE(r.hasMesh) << "before chunk " << chunk;
        EXPECT_EQ(r.records, expected[chunk - 1]) << "before chunk " << chunk;
    }
    // The last feed brings the trailer, which ends the body without adding records.
    h.FeedRange(body, fed, BodyBytes(body));
    h.EndFeed();
    EXPECT_EQ(RecordsRead(h), 10);
    EXPECT_TRUE(h.errors().empty());
}

TEST(UMFReaderChunks, LengthPrefixSplitAcrossFeedsWaits) {
    // A sphere whose header chunk ends early in a byte, so that the byte
    // holds only the first bits of the record chunk's length.
    UMFBody body;
    for (uint64_t seed = 11;; ++seed) {
        ASSERT_LT(seed, 100u) << "no header chunk ends early in a byte";
        body = WriteBody(writer::RefinedSphere(12, seed), Options(12));
        if (static_cast<int64_t>(BytesThrough(body.chunkStarts[1])) * 8 < body.chunkStarts[1] + 5) break;
    }
    ASSERT_EQ(body.chunkStarts.size(), 3u);
    int64_t start = body.chunkStarts[1];
    int64_t end = body.chunkStarts[2];
    UMFPlugHarness h;
    // The header chunk and the first bits of the record chunk's length.
    size_t first = BytesThrough(start);
    h.FeedRange(body, 0, first);
    UMFReadResult r = h.Result();
    EXPECT_TRUE(r.hasMesh);
    EXPECT_EQ(r.records, 0);
    for (size_t fed = first; static_cast<int64_t>(fed) * 8 < end; ++fed) {
        EXPECT_EQ(RecordsRead(h), 0) << "fed " << fed << " bytes";
        h.FeedRange(body, fed, fed + 1);
    }
    EXPECT_EQ(RecordsRead(h), 12);
    EXPECT_TRUE(h.errors().empty());
}

TEST(UMFReaderChunks, SpareBitRaisesCorruptDataWhenTheNextChunkLoads) {
    // Chunk 0 is the header and chunk 1 the first record chunk, so the expected record counts are
    // 0 and 4.
    for (int32_t chunk : {0, 1}) {
        SCOPED_TRACE(chunk);
        UMFBody body = WriteBody(writer::RefinedSphere(8, 12), Options(4),  {14, 14, 14},
                                 [chunk](writer::UMFBodyWriter& w) { w.AddSpareBits(chunk, 1); });
        for (bool fed : {false, true}) {
            UMFReadResult r = fed ? ReadFed(body, {1}) : ReadBlocking(body);
            ASSERT_EQ(r.errors, std::vector<std::string>{"Corrupt data"});
            // The mesh is there even when the header chunk has the spare bit, because its contents
            // are used before the leftover is noticed.
            EXPECT_TRUE(r.hasMesh);
            EXPECT_EQ(r.records, chunk * 4);  // the records of the damaged chunk were applied
        }
    }
}

TEST(UMFReaderChunks, FedBodyThatStopsShortIsTruncated) {
    // A trailer long enough to be cut in the middle.
    UMFBody body = WriteBody(writer::RefinedSphere(8, 18), Options(4), {14, 14, 14},
                             [](writer::UMFBodyWriter& w) { w.AddSpareBits(3, 16); });
    ASSERT_EQ(body.chunkStarts.size(), 4u);
    for (size_t cutChunk = 1; cutChunk < body.chunkStarts.size(); ++cutChunk) {
        SCOPED_TRACE(cutChunk);
        UMFPlugHarness h;
        // BytesBefore reaches at most 7 bits into the chunk, so one more byte cuts it 8 to 15 bits
        // in. The 16 spare bits added above make the trailer longer than that.
        h.FeedRange(body, 0, BytesBefore(body.chunkStarts[cutChunk]) + 1);
        // An incomplete chunk is no error while more bytes may come. Only EndFeed turns the wait
        // into a failure.
        EXPECT_TRUE(h.errors().empty());
        h.EndFeed();
        UMFReadResult r = h.Result();
        EXPECT_EQ(r.errors, std::vector<std::string>{"BitStream: unexpected eof"});
        // The chunks before the cut stay applied: cutting chunk 1, 2 or 3 leaves 0, 4 or 8
        // records.
        EXPECT_EQ(r.records, static_cast<int32_t>(cutChunk - 1) * 4);
    }
    // A body that failed before its end raises nothing more at its end.
    UMFBody damaged = WriteBody(writer::RefinedSphere(8, 18), Options(4), {14, 14, 14},
                                [](writer::UMFBodyWriter& w) { w.AddSpareBits(1, 1); });
    UMFReadResult r = ReadFed(damaged, {5});
    EXPECT_EQ(r.errors, std::vector<std::string>{"Corrupt data"});
}

// ---------------------------------------------------------------- header

TEST(UMFReaderHeader, FlagsAcceptedAndRefused) {
    struct Case {
        uint32_t flags;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {0, nullptr},
        {2, nullptr},
        {4, "Unknown flags are set"},
        {1, "Cannot read debug file in release version"},
        {0x100, "Unknown flags are set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        writer::UMFSampleMesh mesh = writer::RefinedSphere(6, 13);
        mesh.headerFlags = c.flags & kUMFRingRuleFlag;
        // Flags without the ring bit need records made under the corner rule, or the accepted case
        // 0 could not be read to its sixth record. For the refused flags the choice does not
        // matter, as no record is reached.
        if (!mesh.headerFlags) mesh = EveryRecordKind(0, 6, 13);
        UMFBody body = WriteBody(mesh, Options(4, 0, c.flags));
        UMFReadResult r = ReadBlocking(body);
        if (!c.error) {
            EXPECT_TRUE(r.errors.empty()) << Describe(r);
            EXPECT_EQ(r.records, 6);
        } else {
            EXPECT_EQ(r.errors, std::vector<std::string>{c.error});
            // Flags are judged before any mesh is made, so a refusal leaves no output at all,
            // unlike damage in later chunks.
            EXPECT_FALSE(r.hasMesh);
        }
    }
}

TEST(UMFReaderHeader, InconsistentCountsAreCorrupt) {
    // Four of the cases overstep their limit by exactly one. Reaching the limit is allowed: the
    // "one record per chunk" body above has base position 9 with 9 records.
    const std::vector<std::pair<const char*, std::function<void(UMFMeshCounts&)>>> cases = {
        {"records per chunk 0", [](UMFMeshCounts& c) { c.recordsPerChunk = 0; }},
        {"base position above record count", [](UMFMeshCounts& c) { c.basePosition = c.recordCount + 1; }},
        {"base vertices above max", [](UMFMeshCounts& c) { c.baseVertices = c.maxVertices + 1; }},
        {"base faces above max", [](UMFMeshCounts& c) { c.baseFaces = c.maxFaces + 1; }},
        {"record count above max vertices", [](UMFMeshCounts& c) { c.recordCount = c.maxVertices + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        UMFBody body = WriteBody(writer::RefinedSphere(5, 14), Options(2), {14, 14, 14},
                                 [&](writer::UMFBodyWriter& w) { w.AdjustCounts(c.second); });
        for (bool fed : {false, true}) {
            UMFReadResult r = fed ? ReadFed(body, {3}) : ReadBlocking(body);
            EXPECT_EQ(r.errors, std::vector<std::string>{kFileCorrupt});
            EXPECT_FALSE(r.hasMesh);
        }
    }
}

TEST(UMFReaderHeader, MoreVerticesThanTheCountsAllowAreRejected) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(20, 15);
    int32_t full = static_cast<int32_t>(mesh.positions.size());
    for (int32_t missing : {1, 5}) {  // the record count (20) stays within the counts
        SCOPED_TRACE(missing);
        UMFBody body = WriteBody(mesh, Options(3), {14, 14, 14}, [&](writer::UMFBodyWriter& w) {
            w.AdjustCounts([&](UMFMeshCounts& c) { c.maxVertices = static_cast<uint32_t>(full - missing); });
        });
        UMFReadResult r = ReadBlocking(body);
        EXPECT_EQ(r.errors, std::vector<std::string>{kFileCorrupt});
        // The mesh stops at the last record that fits, with a position for
        // every vertex it has and none beyond.
        EXPECT_EQ(r.mesh.vertexCount, full - missing);
        EXPECT_EQ(static_cast<int32_t>(r.positions.size()), full - missing);
        // Each record adds one vertex, so 1 missing gives 19 records and 5 missing gives 15.
        // Nineteen is six full chunks of 3 and the first record of the seventh, so a chunk that
        // fails midway keeps the records already applied.
        EXPECT_EQ(r.records, 20 - missing);
    }
}

// ---------------------------------------------------------------- damage

// Flipped bits and cut bodies, read blocking and fed: every read ends with a
// sound mesh or a clear error, never a crash (the sanitizer builds watch).
TEST(UMFReaderDamage, FlippedBitsAndCutsGiveErrorsOrSoundMeshes) {
    std::vector<UMFBody> bodies = {WriteBody(writer::RefinedSphere(40, 51), Options(6, 3)),
                                   WriteBody(EveryRecordKind(kUMFRingRuleFlag, 40, 52), Options(5))};
    // A fixed seed makes every run damage the same bits. Both bodies draw from this one generator,
    // so an extra draw anywhere changes all the trials after it.
    std::mt19937_64 rng(53);
    int32_t failures = 0;
    for (const UMFBody& original : bodies) {
        for (int trial = 0; trial < 400; ++trial) {
            UMFBody body = original;
            // One to three flips. The same bit may be drawn twice and so be restored, which is why
            // a single trial is not required to fail.
            int flips = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < flips; ++i) {
                int64_t bit = static_cast<int64_t>(rng() % static_cast<uint64_t>(body.bits));
                // Bits are numbered from the lowest of each byte: bit 13 is in byte 1 under the
                // mask 1 << 5.
                body.bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
            }
            // Every fifth trial is also cut to a random length, which can be 0 but not the full
            // length.
            if (trial % 5 == 0) body.bits = static_cast<int64_t>(rng() % static_cast<uint64_t>(body.bits));
            for (bool fed : {false, true}) {
                // The added 1 keeps the size above zero for a body that was cut to nothing.
                UMFReadResult r = fed ? ReadFed(body, fixtures::RandomPieces(BodyBytes(body) + 1, 9, rng())) : ReadBlocking(body);
                if (!r.errors.empty()) ++failures;
                EXPECT_LE(r.errors.size(), 1u);
                if (!r.hasMesh) continue;
                // Whatever was decoded is a mesh whose fans close, with a
                // position for every vertex.
                EXPECT_EQ(r.fanFault, "");
                EXPECT_GE(r.positions.size(), static_cast<size_t>(r.mesh.vertexCount));
            }
        }
    }
    // Guards the test itself: if no damage were ever noticed, the checks above would only have
    // seen sound bodies.
    EXPECT_GT(failures, 0);
}

// ---------------------------------------------------------------- the plug

TEST(UMFPlug, ReadsOneBodyInItsLife) {
    UMFBody body = WriteBody(writer::RefinedSphere(3, 16), Options(4));
    UMFPlugHarness h;
    RFIFile file;
    // Starting a feed already uses up the plug's one read, even though no byte has been fed.
    EXPECT_TRUE(h.plug().BeginFeed(file));
    try {
        h.plug().BeginFeed(file);
        ADD_FAILURE() << "second BeginFeed accepted";
    } catch (const ErrorX& e) {
        EXPECT_EQ(fixtures::ErrorText(e), "can't read twice");
    }
    // The harness collects errors in a list instead of throwing, so the second read needs no try
    // block here. The refusal must also leave the first read's 3 records in place.
    UMFPlugHarness blocking;
    blocking.ReadBlocking(body);
    blocking.ReadBlocking(body);
    EXPECT_EQ(blocking.errors(), std::vector<std::string>{"can't read twice"});
    EXPECT_EQ(blocking.Result().records, 3);
}

TEST(UMFPlug, OutputIsShownOnlyOnceItHasAMesh) {
    UMFBody body = WriteBody(writer::RefinedSphere(4, 17), Options(2));
    UMFPlugHarness h;
    EXPECT_EQ(h.plug().LockOutput(true), nullptr);
    // One byte is too little for the header chunk, so there is still no mesh to show.
    h.FeedRange(body, 0, 1);
    EXPECT_EQ(h.plug().LockOutput(true), nullptr);
    // A refused detach must not take the unit from the plug, which needs it for the rest of the
    // feed.
    EXPECT_EQ(h.plug().DetachOutput(true), nullptr);
    h.FeedRange(body, 1, BodyBytes(body));
    DuTrans* unit = h.plug().LockOutput(true);
    ASSERT_NE(unit, nullptr);
    // New records since the display side last looked: bounds are stale and
    // the normals sized to the vertices.
    EXPECT_FALSE(unit->HasFlag(DuTrans::BoundsValid));
    EXPECT_EQ(unit->normals.count(), unit->positions.count());
    // Pairs with the one LockOutput call that returned a unit. The calls that returned null are
    // not followed by an unlock.
    h.plug().UnlockOutput();
    DuTrans* detached = h.plug().DetachOutput(true);
    ASSERT_EQ(detached, unit);
    EXPECT_EQ(h.plug().output(), nullptr);
    EXPECT_EQ(h.plug().LockOutput(false), nullptr);
    // After the detach the plug holds no output and the unit belongs to the caller, who has to
    // delete it.
    delete detached;
}

TEST(UMFPlug, FactoryHandsOverAccessorAndFile) {
    RFIMeshFileBase file;
    RFIUMFPlugFactory factory(nullptr, &file);
    RefPtr<RFIPlug> plug(factory.Create());
    auto* umf = dynamic_cast<RFIUMFPlug*>(plug.get());
    ASSERT_NE(umf, nullptr);
    EXPECT_EQ(umf->streamedFile(), &file);
    EXPECT_STREQ(umf->Name(), "umf");
    // Without a factory of its own the file makes plain units.
    DuTrans* unit = umf->CreateOutput();
    ASSERT_NE(unit, nullptr);
    // Creating a unit also changes the file: the default factory it needed is now stored there.
    EXPECT_NE(file.displayUnitFactory.get(), nullptr);
    // CreateOutput hands the unit to its caller and the plug does not keep it, so the test deletes
    // it.
    delete unit;
}

} // namespace
} // namespace vex
