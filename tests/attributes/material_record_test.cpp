// Material records: 7 flag bits, the colours they announce in 24 or 32
// bits, the power; the 0x40 flag makes an empty record of the flag bits
// alone, whatever its other bits say.
#include <gtest/gtest.h>

#include <vector>

#include "attributes/material_reader.h"
#include "streams/bitstream.h"
#include "writer/bit_writer.h"
#include "writer/material_writer.h"

namespace vex {
namespace {

struct Field {
    uint32_t value;
    int bits;
};

struct MaterialCase {
    const char* name;
    std::vector<Field> fields;  // as laid out in the stream
    MaterialRecord want;
    int64_t bitsRead;
};

TEST(MaterialRecord, HandWrittenRecords) {
    const MaterialCase cases[] = {
        // Empty: the colours its other bits announce are not read.
        {"0x7f", {{0x7F, 7}, {0xFFFFFFFF, 32}}, MaterialRecord{0, 0, 0, 0, 0, 0}, 7},
        {"0x40", {{0x40, 7}}, MaterialRecord{0, 0, 0, 0, 0, 0}, 7},
        {"0x03 24-bit", {{0x03, 7}, {0x123456, 24}, {0xABCDEF, 24}}, MaterialRecord{0x123456, 0xABCDEF, 0, 0, 0x03, 0}, 55},
        {"0x23 32-bit",
         {{0x23, 7}, {0xA1B2C3D4, 32}, {0x11223344, 32}},
         MaterialRecord{0xA1B2C3D4, 0x11223344, 0, 0, 0x23, 0},
         71},
        {"0x1c specular, emissive, power",
         {{0x1C, 7}, {0x010203, 24}, {0x0A0B0C, 24}, {100, 7}},
         MaterialRecord{0, 0, 0x010203, 0x0A0B0C, 0x1C, 100},
         62},
    };
    for (const MaterialCase& c : cases) {
        writer::BitWriter out;
        for (const Field& f : c.fields) out.WriteBits(f.value, f.bits);
        out.WriteBits(0, 32);  // what follows the record
        std::vector<uint8_t> bytes = out.bytes();
        MemBitStream bits;
        bits.Attach(bytes.data(), 0, static_cast<int32_t>(out.Tell()));
        MaterialRecord got;
        got.ambient = 0xDEAD;  // every field is set by the read
        ReadMaterial(bits, got);
        EXPECT_TRUE(got == c.want) << c.name;
        EXPECT_EQ(static_cast<int64_t>(bits.Tell()), c.bitsRead) << c.name;
        // The first byte of a colour read is its red.
        if (c.want.flags & MaterialRecord::kAmbient) {
            EXPECT_EQ(bytes[0] >> 7 | (bytes[1] << 1 & 0xFF), c.want.ambient & 0xFF);
        }
    }
}

TEST(MaterialRecord, WrittenRecordsReadBack) {
    const MaterialRecord records[] = {
        MaterialRecord{0, 0, 0, 0, 0, 0},
        MaterialRecord{0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x1F, 127},
        MaterialRecord{0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x3F, 0},
        MaterialRecord{0, 0x80808080, 0, 0, 0x22, 0},
    };
    for (const MaterialRecord& r : records) {
        writer::BitWriter out;
        writer::WriteMaterial(out, r);
        std::vector<uint8_t> bytes = out.bytes();
        bytes.push_back(0);
        MemBitStream bits;
        bits.Attach(bytes.data(), 0, static_cast<int32_t>(out.Tell()));
        MaterialRecord got;
        ReadMaterial(bits, got);
        EXPECT_TRUE(got == r) << r.flags;
        EXPECT_EQ(static_cast<int64_t>(bits.Tell()), out.Tell());
    }
}

} // namespace
} // namespace vex
