#include "runtime/hashmap.h"

namespace vex {

namespace {
// The largest prime below each power of two from 2^5 to 2^32.
constexpr uint32_t kPrimes[] = {
    31u,        61u,        127u,       251u,       509u,        1021u,       2039u,
    4093u,      8191u,      16381u,     32749u,     65521u,      131071u,     262139u,
    524287u,    1048573u,   2097143u,   4194301u,   8388593u,    16777213u,   33554393u,
    67108859u,  134217689u, 268435399u, 536870909u, 1073741789u, 2147483647u, 4294967291u,
};
} // namespace

uint32_t HashPrimeAtLeast(uint32_t n) {
    for (uint32_t p : kPrimes)
        if (p >= n) return p;
    return kPrimes[sizeof(kPrimes) / sizeof(kPrimes[0]) - 1];
}

} // namespace vex
