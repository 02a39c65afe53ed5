// The incremental JPEG reader: feeding in slices, suspension and resumption,
// scan-by-scan rendering, the pixel layout of the target and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/jpeg_fixture.h"
#include "runtime/errors.h"
#include "textures/image.h"
#include "textures/jpeg_reader.h"

namespace vex {
namespace {

using fixtures::DecodeReference;
using fixtures::JpegKind;
using fixtures::JpegSpec;
using fixtures::MakeJpeg;
using fixtures::ReferenceImage;
using fixtures::ScanCompletionOffsets;

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xAB;

// A target larger than the picture, filled with a sentinel, so that writes
// outside the picture area show.
std::unique_ptr<Image> SentinelTarget(int32_t width, int32_t height, int32_t components) {
    auto image = std::make_unique<Image>(width, height, 0, components);
    std::memset(image->data, kUntouched, static_cast<size_t>(image->Size()));
    return image;
}

// Feeds bytes[from, to) in slices; after each Put, calls after(bytesFedSoFar).
void Feed(JpegReader& reader, const Bytes& bytes, size_t from, size_t to, size_t slice,
          const std::function<void(size_t)>& after = nullptr) {
    for (size_t at = from; at < to;) {
        const size_t n = std::min(slice, to - at);
        reader.Put(bytes.data() + at, static_cast<int32_t>(n), at + n == bytes.size());
        at += n;
        if (after) after(at);
    }
}

// The picture area must hold the reference picture upside down (scanline 0
// in the last row); everything else must be untouched.
void ExpectPicture(const Image& image, const ReferenceImage& reference) {
    ASSERT_TRUE(reference.ok) << reference.message;
    ASSERT_EQ(image.bytesPerPixel, reference.components);
    const int32_t rowBytes = reference.width * reference.components;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        const bool inPicture = y < reference.height;
        if (inPicture) {
            const uint8_t* expected = reference.pixels.data() + static_cast<size_t>(reference.height - 1 - y) * rowBytes;
            ASSERT_EQ(0, std::memcmp(row, expected, static_cast<size_t>(rowBytes))) << "row " << y;
        }
        for (int32_t x = inPicture ? rowBytes : 0; x < image.stride; ++x)
            ASSERT_EQ(row[x], kUntouched) << "row " << y << " byte " << x;
    }
}

// ---- Feeding and rendering --------------------------------------------------

struct SliceCase {
    const char* name;
    JpegSpec spec;
    size_t slice;
};

void PrintTo(const SliceCase& c, std::ostream* out) { *out << c.name; }

class JpegReaderSlices : public ::testing::TestWithParam<SliceCase> {};

// Whatever the slicing, the picture decodes to exactly what a whole-file
// decode gives: the resumption protocol re-reads what the decoder needs.
TEST_P(JpegReaderSlices, DecodesLikeAWholeFileRead) {
    const SliceCase& c = GetParam();
    const Bytes jpeg = MakeJpeg(c.spec);
    ASSERT_FALSE(jpeg.empty());
    const ReferenceImage reference = DecodeReference(jpeg);
    auto target = SentinelTarget(c.spec.width + 3, c.spec.height + 2, fixtures::ComponentsOf(c.spec.kind));

    JpegReader reader;
    reader.SetTarget(target.get(), false);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    Feed(reader, jpeg, 0, jpeg.size(), c.slice);
    EXPECT_FALSE(reader.failed());
    EXPECT_TRUE(reader.InputComplete());
    EXPECT_TRUE(reader.DecodeStep());
    ExpectPicture(*target, reference);
    EXPECT_FALSE(reader.DecodeStep());
}

JpegSpec Spec(int32_t w, int32_t h, JpegKind kind, bool progressive, int32_t restart = 0, int32_t padding = 0) {
    JpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.kind = kind;
    spec.progressive = progressive;
    spec.restartInterval = restart;
    spec.appPadding = padding;
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Slicings, JpegReaderSlices,
    ::testing::Values(
        SliceCase{"GreyBaselineBytewise", Spec(37, 23, JpegKind::kGrey, false), 1},
        SliceCase{"ColourBaseline100", Spec(64, 48, JpegKind::kColour, false), 100},
        SliceCase{"ColourProgressiveBytewise", Spec(40, 24, JpegKind::kColour, true), 1},
        SliceCase{"ColourProgressive7", Spec(64, 48, JpegKind::kColour, true), 7},
        // Large enough that the decoder's 8192-byte fills split MCUs.
        SliceCase{"LargeBaselineWhole", Spec(300, 200, JpegKind::kColour, false), SIZE_MAX},
        SliceCase{"LargeProgressive5000", Spec(300, 200, JpegKind::kColour, true), 5000},
        SliceCase{"LargeBaseline8193", Spec(300, 200, JpegKind::kColour, false), 8193},
        SliceCase{"RestartMarkers13", Spec(96, 64, JpegKind::kColour, false, 3), 13},
        // A marker the decoder skips, longer than a fill and many slices.
        SliceCase{"SkippedMarker100", Spec(32, 32, JpegKind::kGrey, false, 0, 20000), 100},
        SliceCase{"SkippedMarkerWhole", Spec(32, 32, JpegKind::kColour, true, 0, 20000), SIZE_MAX}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

TEST(JpegReader, BaselineRendersOnceAfterItsLastSlice) {
    const JpegSpec spec = Spec(64, 48, JpegKind::kColour, false);
    const Bytes jpeg = MakeJpeg(spec);
    auto target = SentinelTarget(64, 64, 3);
    JpegReader reader;
    reader.SetTarget(target.get(), false);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    int renders = 0;
    Feed(reader, jpeg, 0, jpeg.size(), 100, [&](size_t fed) {
        const bool rendered = reader.DecodeStep();
        EXPECT_EQ(rendered, fed == jpeg.size()) << "after " << fed << " bytes";
        renders += rendered;
    });
    EXPECT_EQ(renders, 1);
    EXPECT_FALSE(reader.DecodeStep());
    EXPECT_EQ(reader.scansShown(), 1);
    ExpectPicture(*target, DecodeReference(jpeg));
}

// Cutting the input one byte before and at each scan's completion: every
// scan is rendered exactly once, in order, as soon as it is complete.
TEST(JpegReader, ProgressiveRendersEachCompletedScanOnceInOrder) {
    for (JpegKind kind : {JpegKind::kGrey, JpegKind::kColour}) {
        const JpegSpec spec = Spec(48, 40, kind, true);
        const Bytes jpeg = MakeJpeg(spec);
        const std::vector<size_t> completions = ScanCompletionOffsets(jpeg);
        ASSERT_EQ(completions.size(), kind == JpegKind::kGrey ? 6u : 10u);
        auto target = SentinelTarget(64, 64, fixtures::ComponentsOf(kind));
        JpegReader reader;
        reader.SetTarget(target.get(), false);
        reader.Begin(static_cast<int32_t>(jpeg.size()));
        size_t fed = 0;
        for (size_t k = 0; k < completions.size(); ++k) {
            Feed(reader, jpeg, fed, completions[k] - 1, SIZE_MAX);
            EXPECT_FALSE(reader.DecodeStep()) << "scan " << k + 1 << " is not complete yet";
            Feed(reader, jpeg, completions[k] - 1, completions[k], 1);
            fed = completions[k];
            EXPECT_TRUE(reader.DecodeStep()) << "scan " << k + 1;
            EXPECT_EQ(reader.scansShown(), static_cast<int32_t>(k + 1));
            EXPECT_FALSE(reader.DecodeStep());
        }
        EXPECT_EQ(fed, jpeg.size());
        ExpectPicture(*target, DecodeReference(jpeg));
    }
}

// In 100-byte slices several scans may complete at once: each step renders
// the newest complete one, never an older one again.
TEST(JpegReader, ProgressiveStepRendersTheNewestCompleteScan) {
    const Bytes jpeg = MakeJpeg(Spec(64, 48, JpegKind::kColour, true));
    const std::vector<size_t> completions = ScanCompletionOffsets(jpeg);
    auto target = SentinelTarget(64, 48, 3);
    JpegReader reader;
    reader.SetTarget(target.get(), false);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    int32_t shown = 0;
    Feed(reader, jpeg, 0, jpeg.size(), 100, [&](size_t fed) {
        const auto complete = static_cast<int32_t>(
            std::count_if(completions.begin(), completions.end(), [&](size_t at) { return at <= fed; }));
        EXPECT_EQ(reader.DecodeStep(), complete > shown) << "after " << fed << " bytes";
        shown = std::max(shown, complete);
        EXPECT_EQ(reader.scansShown(), shown);
    });
    EXPECT_EQ(shown, static_cast<int32_t>(completions.size()));
}

TEST(JpegReader, BodyStoppingMidScanSuspendsAndResumes) {
    const Bytes jpeg = MakeJpeg(Spec(64, 48, JpegKind::kColour, false));
    auto target = SentinelTarget(64, 48, 3);
    JpegReader reader;
    reader.SetTarget(target.get(), false);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    const size_t middle = ScanCompletionOffsets(jpeg).back() / 2;
    EXPECT_NO_THROW(Feed(reader, jpeg, 0, middle, 100));
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.InputComplete());
    EXPECT_FALSE(reader.DecodeStep());
    int32_t w = 0, h = 0, c = 0;
    EXPECT_FALSE(reader.ImageInfo(w, h, c));
    // The rest arrives later: the kept bytes are read again from the
    // decoder's resumption point.
    Feed(reader, jpeg, middle, jpeg.size(), SIZE_MAX);
    EXPECT_TRUE(reader.DecodeStep());
    ExpectPicture(*target, DecodeReference(jpeg));
}

TEST(JpegReader, TruncatedBodyEndsWithoutErrorOrPicture) {
    const Bytes jpeg = MakeJpeg(Spec(64, 48, JpegKind::kGrey, false));
    auto target = SentinelTarget(64, 48, 1);
    JpegReader reader;
    reader.SetTarget(target.get(), false);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    Feed(reader, jpeg, 0, jpeg.size() / 2, 100);
    reader.End();
    EXPECT_TRUE(reader.InputComplete());
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.DecodeStep());
    // Nothing more is taken after the end.
    Feed(reader, jpeg, jpeg.size() / 2, jpeg.size(), SIZE_MAX);
    EXPECT_FALSE(reader.DecodeStep());
}

TEST(JpegReader, TakesOnlyTheDeclaredBytes) {
    Bytes jpeg = MakeJpeg(Spec(16, 16, JpegKind::kGrey, false));
    const size_t declared = jpeg.size();
    jpeg.insert(jpeg.end(), 50, 0x5A);  // bytes beyond the body
    JpegReader reader;
    reader.Begin(static_cast<int32_t>(declared));
    reader.Put(jpeg.data(), static_cast<int32_t>(jpeg.size()), false);
    EXPECT_TRUE(reader.InputComplete());
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.scansAvailable(), 1);
}

// ---- Pixel layout -------------------------------------------------------------

// Top half red, bottom half blue: the first row in memory is the picture's
// last scanline, and colour pixels are red, green, blue.
TEST(JpegReader, RowsLandBottomUpInRedGreenBlueOrder) {
    const int32_t w = 16, h = 16;
    Bytes pixels(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = y < h / 2 ? 255 : 0;
            p[1] = 0;
            p[2] = y < h / 2 ? 0 : 255;
        }
    const Bytes jpeg = MakeJpeg(Spec(w, h, JpegKind::kColour, false), pixels);
    Image target(w, h, 0, 3);
    JpegReader reader;
    reader.SetTarget(&target, false);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    reader.Put(jpeg.data(), static_cast<int32_t>(jpeg.size()), true);
    ASSERT_TRUE(reader.DecodeStep());
    int32_t iw = 0, ih = 0, components = 0;
    ASSERT_TRUE(reader.ImageInfo(iw, ih, components));
    EXPECT_EQ(components, 3);
    const uint8_t* bottom = target.Row(0);  // last scanline: blue
    const uint8_t* top = target.Row(h - 1); // first scanline: red
    EXPECT_LT(bottom[0], 20);
    EXPECT_GT(bottom[2], 235);
    EXPECT_GT(top[0], 235);
    EXPECT_LT(top[2], 20);
    EXPECT_LT(top[1], 20);
}

TEST(JpegReader, GreyPicturesHaveOneBytePerPixel) {
    const Bytes jpeg = MakeJpeg(Spec(21, 13, JpegKind::kGrey, true));
    JpegReader reader;
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    reader.Put(jpeg.data(), static_cast<int32_t>(jpeg.size()), true);
    int32_t w = 0, h = 0, components = 0;
    ASSERT_TRUE(reader.ImageInfo(w, h, components));
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(components, 1);
    auto target = SentinelTarget(32, 16, 1);
    reader.SetTarget(target.get(), false);
    ASSERT_TRUE(reader.DecodeStep());
    ExpectPicture(*target, DecodeReference(jpeg));
}

// ---- Failures ------------------------------------------------------------------

// A failed reader is dead: it takes no data, renders nothing, reports no
// size, and counts as complete so that nobody waits for it.
void ExpectDead(JpegReader& reader, const Bytes& more) {
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.InputComplete());
    EXPECT_NO_THROW(reader.Put(more.data(), static_cast<int32_t>(more.size()), false));
    EXPECT_FALSE(reader.DecodeStep());
    int32_t w = 0, h = 0, c = 0;
    EXPECT_FALSE(reader.ImageInfo(w, h, c));
}

// Feeds the whole body in slices and returns the error it raised.
ErrorX FeedExpectingError(JpegReader& reader, const Bytes& bytes, size_t slice) {
    reader.Begin(static_cast<int32_t>(bytes.size()));
    try {
        Feed(reader, bytes, 0, bytes.size(), slice);
    } catch (const ErrorX& error) {
        return error;
    }
    ADD_FAILURE() << "no error raised";
    return ErrorX();
}

TEST(JpegReader, CmykPicturesAreRefused) {
    const Bytes jpeg = MakeJpeg(Spec(16, 16, JpegKind::kCmyk, false));
    ASSERT_FALSE(jpeg.empty());
    JpegReader reader;
    Image target(16, 16, 0, 3);
    reader.SetTarget(&target, false);
    const ErrorX error = FeedExpectingError(reader, jpeg, SIZE_MAX);
    EXPECT_STREQ(error.where(), "Unknown");
    EXPECT_STREQ(error.what(), "JPEG: can read only images with 1 or 3 components");
    ExpectDead(reader, jpeg);
}

TEST(JpegReader, TablesOnlyHeaderIsBad) {
    const Bytes tables = fixtures::MakeTablesOnlyJpeg();
    ASSERT_FALSE(tables.empty());
    JpegReader reader;
    const ErrorX error = FeedExpectingError(reader, tables, SIZE_MAX);
    EXPECT_STREQ(error.where(), "Unknown");
    EXPECT_STREQ(error.what(), "JPEG: header is bad");
    ExpectDead(reader, tables);
}

size_t FindMarker(const Bytes& jpeg, uint8_t code) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return jpeg.size();
}

constexpr size_t kLongestRun = 128 * 1024;

struct CorruptCase {
    const char* name;
    std::function<void(Bytes&)> damage;
};

void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.name; }

class JpegReaderCorrupt : public ::testing::TestWithParam<CorruptCase> {};

// Fatal library errors come out as "JPEG lib" with the library's own
// message, fed whole or in slices, and the text outlives the reader.
TEST_P(JpegReaderCorrupt, RaisesTheLibraryMessage) {
    Bytes jpeg = MakeJpeg(Spec(32, 32, JpegKind::kColour, true));
    GetParam().damage(jpeg);
    const ReferenceImage reference = DecodeReference(jpeg);
    ASSERT_FALSE(reference.ok) << "the damage must be fatal for the library";
    for (size_t slice : {SIZE_MAX, size_t{100}}) {
        ErrorX error;
        {
            JpegReader reader;
            error = FeedExpectingError(reader, jpeg, slice);
            ExpectDead(reader, jpeg);
        }
        EXPECT_STREQ(error.where(), "JPEG lib");
        ASSERT_NE(error.what(), nullptr);
        EXPECT_EQ(std::string(error.what()), reference.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, JpegReaderCorrupt,
    ::testing::Values(CorruptCase{"NotAJpeg", [](Bytes& b) { b[0] = 0x12; b[1] = 0x34; }},
                      CorruptCase{"BadPrecision", [](Bytes& b) { b[FindMarker(b, 0xC2) + 4] = 9; }},
                      CorruptCase{"SecondStartOfImage",
                                  [](Bytes& b) {
                                      const size_t at = FindMarker(b, 0xDA);
                                      b.insert(b.begin() + static_cast<long>(at), {0xFF, 0xD8});
                                  }},
                      CorruptCase{"BogusHuffmanTable", [](Bytes& b) {
                                      // Counts of 255 codes of each length overflow the table.
                                      const size_t at = FindMarker(b, 0xC4);
                                      for (size_t i = 0; i < 16; ++i) b[at + 5 + i] = 0xFF;
                                  }}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

// Fill bytes before a marker are legal, but the decoder passes no
// resumption point inside a run of them: a long run is refused rather than
// re-read with every later slice.
TEST(JpegReader, RunsWithoutResumptionPointAreBounded) {
    const Bytes clean = MakeJpeg(Spec(16, 16, JpegKind::kGrey, false));
    for (size_t run : {size_t{60000}, size_t{200000}}) {
        Bytes jpeg = clean;
        jpeg.insert(jpeg.begin() + static_cast<long>(FindMarker(jpeg, 0xDA)), run, 0xFF);
        ASSERT_TRUE(DecodeReference(jpeg).ok);
        JpegReader reader;
        Image target(16, 16, 0, 1);
        reader.SetTarget(&target, false);
        if (run < kLongestRun) {
            reader.Begin(static_cast<int32_t>(jpeg.size()));
            Feed(reader, jpeg, 0, jpeg.size(), 1000);
            EXPECT_TRUE(reader.DecodeStep());
        } else {
            const ErrorX error = FeedExpectingError(reader, jpeg, 1000);
            EXPECT_STREQ(error.what(), "JPEG: no resumption point in 128 KiB of data");
        }
    }
}

TEST(JpegReader, TargetTooSmallFailsTheStepOnly) {
    const Bytes jpeg = MakeJpeg(Spec(32, 32, JpegKind::kColour, false));
    JpegReader reader;
    Image small(16, 32, 0, 3);
    reader.SetTarget(&small, false);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    reader.Put(jpeg.data(), static_cast<int32_t>(jpeg.size()), true);
    EXPECT_FALSE(reader.DecodeStep());
    EXPECT_TRUE(reader.failed());
}

TEST(JpegReader, OwnedTargetsAreDeletedWhenReplacedOrAtTheEnd) {
    JpegReader reader;
    reader.SetTarget(new Image(4, 4, 0, 1), true);
    reader.SetTarget(new Image(8, 8, 0, 3), true);  // the first one is deleted (ASan checks)
    EXPECT_TRUE(reader.HasTarget());
}

TEST(JpegReader, DestroyedMidPictureReleasesEverything) {
    const Bytes jpeg = MakeJpeg(Spec(64, 48, JpegKind::kColour, true));
    JpegReader reader;
    reader.SetTarget(new Image(64, 48, 0, 3), true);
    reader.Begin(static_cast<int32_t>(jpeg.size()));
    Feed(reader, jpeg, 0, jpeg.size() / 2, 333);
    EXPECT_GE(reader.scansAvailable(), 1);
    EXPECT_TRUE(reader.DecodeStep());
    // The reader goes with a decoder mid-scan and an owned target (ASan checks).
}

} // namespace
} // namespace vex
