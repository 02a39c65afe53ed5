#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/array.h"
#include "runtime/errors.h"
#include "runtime/hashmap.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/refobj.h"
#include "runtime/refstring.h"

namespace vex {
namespace {

TEST(Memory, ZeroByteRequestsNeverThrow) {
    void* p = nullptr;
    EXPECT_NO_THROW(p = Alloc(0));
    Free(p);
    void* q = Alloc(16);
    // The old block belongs to Realloc from here on, so q takes the result, null or not, and Free
    // must accept either.
    EXPECT_NO_THROW(q = Realloc(q, 0));
    Free(q);
}

TEST(Memory, ExhaustedHeapRaisesMemErrorX) {
    // Far more than a 64-bit heap can supply, and above 32 bits there, which the clamp check below
    // relies on.
    const size_t huge = SIZE_MAX / 2;
    try {
        Alloc(huge);
        FAIL() << "expected MemErrorX";
    } catch (const MemErrorX& e) {
        EXPECT_STREQ(e.where(), "unknown");
        EXPECT_EQ(e.code(), ErrorCode::AllocationFailed);
        EXPECT_EQ(e.size(), UINT32_MAX);  // clamped to the 32-bit field
    }
    void* p = Alloc(8);
    try {
        Realloc(p, huge);
        FAIL() << "expected MemErrorX";
    } catch (const ErrorX& e) {  // caught through the base class
        EXPECT_STREQ(e.where(), "unknown");
        EXPECT_EQ(e.code(), ErrorCode::ReallocationFailed);
    }
    Free(p);  // a failed reallocation leaves the block intact
}

TEST(Array, GrowthRules) {
    struct Case {
        int32_t start, reserve, expected;
    } cases[] = {{4, 5, 8}, {4, 20, 20}, {4, 3, 4}, {0, 1, 1}};
    // Growth takes the larger of the request and twice the old capacity: 4 asked for 5 gives 8, 4
    // asked for 20 gives 20. A smaller request never shrinks, and from 0 doubling yields nothing,
    // so the request of 1 decides.
    for (const Case& c : cases) {
        Array<int> a;
        a.Resize(c.start);
        a.Reserve(c.reserve);
        EXPECT_EQ(a.capacity(), c.expected) << c.start << "+" << c.reserve;
    }
    Array<int> b;
    b.Resize(4);
    b.SetCount(2);
    b.SetCount(10);
    EXPECT_EQ(b.capacity(), 10);  // exact growth, no doubling
    EXPECT_EQ(b.count(), 10);
    b.Resize(3);
    EXPECT_EQ(b.count(), 3);  // count is cut to the new capacity
}

TEST(Array, AppendCopyAndBorrow) {
    Array<int> a;
    for (int i = 0; i < 100; ++i) a.Append(i * 3);
    ASSERT_EQ(a.count(), 100);
    Array<int> copy;
    copy = a;
    EXPECT_NE(copy.data(), a.data());
    EXPECT_EQ(copy[99], 297);

    // A stack array, so an attempt to free it as owned storage would corrupt the heap.
    int foreign[3] = {7, 8, 9};
    {
        Array<int> borrowed;
        borrowed.Borrow(foreign, 3);
        EXPECT_TRUE(borrowed.borrowed());
        EXPECT_EQ(borrowed[1], 8);
        borrowed.Append(10);  // growing copies into owned storage first
        EXPECT_FALSE(borrowed.borrowed());
        EXPECT_EQ(borrowed[3], 10);
    }
    {
        Array<int> borrowed;
        borrowed.Borrow(foreign, 3);
    }  // destroying a borrowing array leaves the memory alone
    EXPECT_EQ(foreign[0], 7);
}

// A borrowed array below its borrowed length, or of none, still copies on
// the first append instead of writing into the lender's memory.
TEST(Array, AppendAfterShrinkingBorrowedMemoryCopiesFirst) {
    for (int32_t keep : {0, 1, 2}) {
        int foreign[3] = {7, 8, 9};
        Array<int> borrowed;
        borrowed.Borrow(foreign, 3);
        borrowed.SetCount(keep);
        ASSERT_TRUE(borrowed.borrowed()) << keep;
        borrowed.Append(42);
        EXPECT_FALSE(borrowed.borrowed()) << keep;
        EXPECT_NE(borrowed.data(), foreign) << keep;
        ASSERT_EQ(borrowed.count(), keep + 1) << keep;
        EXPECT_EQ(borrowed[keep], 42) << keep;
        for (int32_t i = 0; i < keep; ++i) EXPECT_EQ(borrowed[i], foreign[i]) << keep;
        EXPECT_EQ(foreign[0], 7) << keep;
        EXPECT_EQ(foreign[1], 8) << keep;
        EXPECT_EQ(foreign[2], 9) << keep;
    }
    int none[1] = {5};
    Array<int> empty;
    empty.Borrow(none, 0);
    empty.Append(6);
    EXPECT_NE(empty.data(), none);
    EXPECT_EQ(empty[0], 6);
    EXPECT_EQ(none[0], 5);
}

TEST(ElementPool, RecyclesFreedElementsAndGrowsByBlocks) {
    ElementPool pool(5, 2);
    // The requested 5 bytes are rounded up to a multiple of the pointer size, for instance to 8
    // with 8-byte pointers.
    EXPECT_EQ(pool.elementSize() % sizeof(void*), 0u);
    void* a = pool.Allocate();
    void* b = pool.Allocate();
    void* c = pool.Allocate();  // second block
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    pool.Release(b);
    // The second block still has an unused element, yet the released one is handed out first.
    EXPECT_EQ(pool.Allocate(), b);
    std::memset(c, 0xAB, 5);
}

// Reports its destruction through a counter owned by the test, which must therefore outlive the
// object.
struct Counted : refobj {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

TEST(RefPtr, CountsAndDestroysAtZero) {
    int deaths = 0;
    auto* obj = new Counted(&deaths);
    // A new object starts at zero references; the first RefPtr to hold it makes it one, and the
    // last to let go deletes it.
    EXPECT_EQ(obj->refs(), 0);
    {
        RefPtr<Counted> p(obj);
        EXPECT_EQ(obj->refs(), 1);
        p = obj;  // the pointer it already holds: nothing changes
        EXPECT_EQ(obj->refs(), 1);
        RefPtr<Counted> q(p);
        EXPECT_EQ(obj->refs(), 2);
        q = p.get();  // same object through another pointer
        EXPECT_EQ(obj->refs(), 2);
    }
    EXPECT_EQ(deaths, 1);

    auto* first = new Counted(&deaths);
    auto* second = new Counted(&deaths);
    RefPtr<Counted> p(first);
    p = second;  // releases the old object
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(second->refs(), 1);
}

TEST(OwnPtr, OwnershipFollowsTransfer) {
    int deaths = 0;
    OwnPtr<Counted> a;
    a = new Counted(&deaths);
    EXPECT_TRUE(a.owned());
    OwnPtr<Counted> b;
    b = std::move(a);
    EXPECT_FALSE(a.owned());
    EXPECT_TRUE(b.owned());
    // Ownership has moved to b, so clearing a must not delete the object.
    a = nullptr;
    EXPECT_EQ(deaths, 0);
    // Lives on the stack and must never be deleted through b. It is also destroyed before b, which
    // is why b is cleared first.
    Counted borrowed(&deaths);
    b.Borrow(&borrowed);  // replacing an owned pointer deletes the old object
    EXPECT_EQ(deaths, 1);
    b = nullptr;  // a borrowed pointer is not deleted
    EXPECT_EQ(deaths, 1);
}

TEST(HashMap, BucketCountsAndRehash) {
    HashMap<const char*, int> map(0);
    EXPECT_EQ(map.bucketCount(), 31u);
    // 62 entries are exactly two per bucket, the most the table holds without growing. Each key is
    // a temporary that dies with its statement, so this also needs the table to copy its keys.
    for (int i = 0; i < 62; ++i) map.Insert(std::to_string(i).c_str(), i);
    EXPECT_EQ(map.bucketCount(), 31u);
    map.Insert("62", 62);  // 62 + 1 exceeds 2 x 31
    EXPECT_EQ(map.bucketCount(), 127u);
    // Entries must all be found again after being spread over the new buckets.
    for (int i = 0; i < 63; ++i) {
        auto* node = map.Find(std::to_string(i).c_str());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, i);
    }
    // A size hint is rounded up to a bucket count from the start; 31, 127 and 1021 are the largest
    // primes below 32, 128 and 1024.
    HashMap<uint32_t, int> sized(1000);
    EXPECT_EQ(sized.bucketCount(), 1021u);
}

TEST(HashMap, TextKeysAreCopiedExactAndReplaceable) {
    HashMap<const char*, int> map;
    char key[] = "bbox";
    EXPECT_TRUE(map.Insert(key, 1));
    key[0] = 'x';  // the table keeps its own copy
    EXPECT_NE(map.Find("bbox"), nullptr);
    // False means the key was already there, not that the call failed: the value is replaced and
    // the count stays at 1.
    EXPECT_FALSE(map.Insert("bbox", 2));
    EXPECT_EQ(map.count(), 1);
    EXPECT_EQ(map.Find("bbox")->value, 2);
    EXPECT_EQ(map.Find("BBOX"), nullptr);
    EXPECT_EQ(map.Find("bbox "), nullptr);
    EXPECT_TRUE(map.Remove("bbox"));
    EXPECT_FALSE(map.Remove("bbox"));
    EXPECT_EQ(map.count(), 0);
}

TEST(HashMap, CountedValuesAreReleased) {
    int deaths = 0;
    {
        HashMap<const char*, RefPtr<Counted>> map;
        map.Insert("a", RefPtr<Counted>(new Counted(&deaths)));
        map.Insert("a", RefPtr<Counted>(new Counted(&deaths)));  // replaced value released
        EXPECT_EQ(deaths, 1);
        map.Insert("b", RefPtr<Counted>(new Counted(&deaths)));
        map.Remove("b");
        EXPECT_EQ(deaths, 2);
    }
    // Destroying the map releases the remaining value of "a", the third of three objects.
    EXPECT_EQ(deaths, 3);
}

TEST(RefString, SharesAndCopiesOnWrite) {
    RefString empty;
    RefString emptyCopy(empty);
    EXPECT_EQ(emptyCopy.c_str(), empty.c_str());  // the shared empty representation
    EXPECT_EQ(RefString(nullptr).length(), 0);

    RefString a("texture");
    RefString b(a);
    // Compares addresses, not characters: a copy shares the buffer until one side is assigned.
    EXPECT_EQ(a.c_str(), b.c_str());
    b = "other";
    EXPECT_STREQ(a.c_str(), "texture");
    EXPECT_STREQ(b.c_str(), "other");
    EXPECT_EQ(b.length(), 5);
    // Since b moved to its own text, a is the sole holder of this buffer. The new text must be
    // copied out before the old buffer is released, or the source characters would be gone.
    a = a.c_str() + 3;  // assigning from its own characters
    EXPECT_STREQ(a.c_str(), "ture");
}

}  // namespace
}  // namespace vex
