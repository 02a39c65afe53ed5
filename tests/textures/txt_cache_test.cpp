// Texture descriptions and the texture cache: numbering, free numbers,
// accessors sharing one cache, buffer sizes, and the table's lifetime rules.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/errors.h"
#include "runtime/refobj.h"
#include "runtime/thread.h"
#include "textures/image.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace vex {
namespace {

// Copies the numbers in their stored order into a standard vector, so that a test can compare the
// whole list at once and a failure prints its contents.
std::vector<int32_t> FreeNumbers(const TxtCache& cache) {
    return std::vector<int32_t>(cache.freeNumbers.begin(), cache.freeNumbers.end());
}

// Asking for number 3 first makes slots 0 to 3, and the numbers skipped on the way, 0, 1 and 2,
// become free. Taking number 1 then removes it from the middle of the list. Numbers below 0, or
// from kMaxTextures on, give null.
TEST(TxtCache, GetOrCreateMakesSlotsAndFreeNumbers) {
    TxtCache cache;
    RefPtr<TxtInfo> three = cache.GetOrCreate(3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->index, 3);
    EXPECT_EQ(three->cache, &cache);
    EXPECT_EQ(cache.slots.count(), 4);
    EXPECT_EQ(FreeNumbers(cache), (std::vector<int32_t>{0, 1, 2}));
    RefPtr<TxtInfo> one = cache.GetOrCreate(1);
    EXPECT_EQ(FreeNumbers(cache), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(cache.GetOrCreate(3), three.get());  // the same texture again
    EXPECT_EQ(cache.GetOrCreate(-1), nullptr);
    EXPECT_EQ(cache.GetOrCreate(TxtCache::kMaxTextures), nullptr);
}

// The flags are changed between two calls, so the first texture shows the cache's initial values
// and the second the new ones. A texture made without a cache has defaults of its own, which are
// not the cache's.
TEST(TxtCache, NewTexturesTakeTheCachesFlags) {
    TxtCache cache;
    RefPtr<TxtInfo> plain = cache.GetOrCreate(0);
    EXPECT_FALSE(plain->powerOfTwo);
    EXPECT_FALSE(plain->square);
    cache.newPowerOfTwo = true;
    cache.newSquare = true;
    RefPtr<TxtInfo> rounded = cache.GetOrCreate(1);
    EXPECT_TRUE(rounded->powerOfTwo);
    EXPECT_TRUE(rounded->square);
    // A texture made on its own rounds to powers of two by default.
    TxtInfo own;
    EXPECT_TRUE(own.powerOfTwo);
    EXPECT_EQ(own.mapBit4, 1u);
    EXPECT_EQ(own.mapValue, 85);
}

// The cache's slot does not keep a texture alive. When the last reference goes, the slot becomes
// null and its number free, and the next request makes a new texture without the old name.
TEST(TxtCache, TextureNobodyReferencesLeavesItsSlot) {
    TxtCache cache;
    RefPtr<TxtInfo> txt = cache.GetOrCreate(2);
    txt->SetName("brick");
    txt = nullptr;  // the last reference
    EXPECT_EQ(cache.slots[2], nullptr);
    EXPECT_EQ(FreeNumbers(cache), (std::vector<int32_t>{0, 1, 2}));
    RefPtr<TxtInfo> again = cache.GetOrCreate(2);
    EXPECT_STREQ(again->Name(), "");  // a new, empty texture
    EXPECT_EQ(FreeNumbers(cache), (std::vector<int32_t>{0, 1}));
}

// An accessor adds its base to each number. The first file has reached slot 2, so the second
// starts at 3 and its number 0 is slot 3. The first file's number 1, asked for later, still fills
// the gap at slot 1.
TEST(TxtCacheAccess, AccessorsSharingACacheNumberApart) {
    TxtCache cache;
    TxtCacheAccess first(&cache);
    EXPECT_EQ(first.base, 0);
    RefPtr<TxtInfo> a0 = first.Get(0);
    RefPtr<TxtInfo> a2 = first.Get(2);
    TxtCacheAccess second(&cache);  // made when the first file had reached 3 slots
    EXPECT_EQ(second.base, 3);
    RefPtr<TxtInfo> b0 = second.Get(0);
    RefPtr<TxtInfo> a1 = first.Get(1);
    EXPECT_EQ(a0->index, 0);
    EXPECT_EQ(a1->index, 1);
    EXPECT_EQ(a2->index, 2);
    EXPECT_EQ(b0->index, 3);
    EXPECT_NE(a0.get(), b0.get());
    EXPECT_EQ(second.Get(0), b0.get());
    EXPECT_EQ(first.Get(-1), nullptr);
}

// Many textures created and dropped through two files' accessors at once:
// the shared table stays whole (TSan checks the locking).
TEST(TxtCacheThread, TwoFilesUseOneCacheAtOnce) {
    constexpr int32_t kRounds = 2000;
    constexpr int32_t kNumbers = 16;
    TxtCache cache;
    TxtCacheAccess first(&cache);
    // Holding number 15 makes the table 16 slots long before the second accessor is made. The two
    // threads then work on slots 0 to 15 and 16 to 31, so they share the table but no texture.
    RefPtr<TxtInfo> keep = first.Get(kNumbers - 1);  // second's base is kNumbers
    TxtCacheAccess second(&cache);
    // Each thread writes just its own job's result, and the test reads both after Join, so the
    // flag needs no lock.
    struct Job {
        TxtCacheAccess* access;
        bool ok = true;
    } jobs[2] = {{&first}, {&second}};
    auto run = [](void* argument) {
        auto* job = static_cast<Job*>(argument);
        for (int32_t i = 0; i < kRounds; ++i) {
            // The reference ends with each round, so nearly every round creates a texture and
            // drops it again, which changes the slots and the free numbers under the other
            // thread's feet.
            RefPtr<TxtInfo> txt = job->access->Get(i % kNumbers);
            if (!txt || txt->index != job->access->base + i % kNumbers) job->ok = false;
        }
    };
    Thread a, b;
    ASSERT_TRUE(a.Start(run, &jobs[0]));
    ASSERT_TRUE(b.Start(run, &jobs[1]));
    a.Join();
    b.Join();
    EXPECT_TRUE(jobs[0].ok);
    EXPECT_TRUE(jobs[1].ok);
    EXPECT_EQ(cache.slots.count(), 2 * kNumbers);
    // After both threads, 32 slots exist and 31 of their numbers are free; slot 15 is still held
    // by keep.
    EXPECT_EQ(cache.freeNumbers.count(), 2 * kNumbers - 1);  // all but the kept one
}

struct CountingCache : TxtCache {
    // Clear is called here because the overrides below are no longer reached once the base class's
    // destructor runs.
    ~CountingCache() override { Clear(); }
    // Counts and then passes the call on, since the base class does the actual work of giving up
    // the slot.
    void Forget(TxtInfo* txt) override {
        ++forgotten;
        TxtCache::Forget(txt);
    }
    void Changed(TxtInfo* txt) override { ++changed; }
    int forgotten = 0;
    int changed = 0;
};

TEST(TxtCache, TexturesTellTheirCache) {
    CountingCache cache;
    RefPtr<TxtInfo> txt = cache.GetOrCreate(0);
    txt->Changed();
    EXPECT_EQ(cache.changed, 1);
    txt = nullptr;
    EXPECT_EQ(cache.forgotten, 1);
}

// Clear detaches the textures still referenced (they outlive the cache)
// and deletes those nothing ever took (ASan checks both).
TEST(TxtCache, ClearDetachesEveryTexture) {
    RefPtr<TxtInfo> survivor;
    {
        TxtCache cache;
        survivor = cache.GetOrCreate(1);
        // The result is dropped without a reference ever being taken, so no reference count can
        // delete this texture; Clear has to.
        cache.GetOrCreate(4);  // never referenced
        cache.Clear();
        EXPECT_EQ(cache.slots.count(), 0);
        EXPECT_EQ(cache.freeNumbers.count(), 0);
        // The texture outlives the cache, so its pointer must be null before the cache goes.
        // Otherwise its own end, after this block, would notify a destroyed object.
        EXPECT_EQ(survivor->cache, nullptr);
    }
    survivor = nullptr;  // dies without a cache
}

struct SizeCase {
    int32_t width, height;
    bool powerOfTwo, square;
    int32_t bufferWidth, bufferHeight;
    float uScale, vScale;
};

class AllocateImageSizes : public ::testing::TestWithParam<SizeCase> {};

// A buffer may be larger than its picture, and the scales say which part is used. For 100 x 60
// with powers of two, the buffer is 128 x 64 and vScale is 60 / 64 = 0.9375; made square as well,
// it is 128 x 128 and vScale is 60 / 128 = 0.46875.
TEST_P(AllocateImageSizes, RoundsTheBufferAndSetsTheScales) {
    const SizeCase& c = GetParam();
    TxtInfo txt;
    txt.powerOfTwo = c.powerOfTwo;
    txt.square = c.square;
    Image* buffer = txt.AllocateImage(c.width, c.height, 3);
    ASSERT_EQ(buffer, txt.pixels);
    EXPECT_TRUE(txt.pixelsOwned);
    EXPECT_EQ(buffer->width, c.bufferWidth);
    EXPECT_EQ(buffer->height, c.bufferHeight);
    EXPECT_EQ(buffer->bytesPerPixel, 3);
    EXPECT_EQ(buffer->stride % Image::kRowAlignment, 0);
    EXPECT_GE(buffer->stride, 3 * c.bufferWidth);
    EXPECT_EQ(txt.width, c.width);
    EXPECT_EQ(txt.height, c.height);
    EXPECT_FLOAT_EQ(txt.uScale, c.uScale);
    EXPECT_FLOAT_EQ(txt.vScale, c.vScale);
    // A second picture replaces the owned buffer (ASan checks the first goes).
    txt.AllocateImage(c.width, c.height, 1);
    // Goes through txt.pixels because the second call has replaced the image that buffer pointed
    // to.
    EXPECT_EQ(txt.pixels->bytesPerPixel, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AllocateImageSizes,
                         ::testing::Values(SizeCase{100, 60, true, false, 128, 64, 0.78125f, 0.9375f},
                                           SizeCase{100, 60, true, true, 128, 128, 0.78125f, 0.46875f},
                                           SizeCase{1, 5, true, false, 1, 8, 1.0f, 0.625f},
                                           SizeCase{64, 64, true, false, 64, 64, 1.0f, 1.0f},
                                           SizeCase{100, 60, false, false, 100, 60, 1.0f, 1.0f},
                                           SizeCase{100, 60, false, true, 100, 100, 1.0f, 0.6f},
                                           SizeCase{5, 3, false, false, 5, 3, 1.0f, 1.0f}));

// A stride of 0 asks for the smallest aligned one: 5 pixels of 3 bytes take 15 bytes, rounded up
// to 16. Three rows make 48 bytes, and row 2 starts at 2 * 16 = 32. A stride that is given, such
// as 20, is kept.
TEST(Image, RowsAreAlignedAndCleared) {
    Image image(5, 3, 0, 3);
    EXPECT_EQ(image.stride, 16);
    EXPECT_EQ(image.Size(), 48);
    for (int32_t i = 0; i < image.Size(); ++i) ASSERT_EQ(image.data[i], 0);
    EXPECT_EQ(image.Row(2), image.data + 32);
    EXPECT_EQ(Image(5, 3, 20, 1).stride, 20);
}

// A row takes 65536 * 3 = 196608 bytes, and 65536 such rows about 12.9 billion, far more than a
// 32-bit size can hold. The constructor must raise the error instead of allocating a wrapped, much
// smaller size.
TEST(Image, UnaddressableSizesRaiseMemErrorX) {
    EXPECT_THROW(Image image(65536, 65536, 0, 3), MemErrorX);
}

} // namespace
} // namespace vex
