/*
 * Implements a string whose copies share one counted allocation until one of them is assigned new
 * text. Both assignment operators go through ReleaseRep to drop the old characters, and
 * AssignChars writes in place only when no other string shares them. Empty strings point at one
 * static representation that is neither counted nor freed, so chars_ is never null.
 */
#include "runtime/refstring.h"

#include <atomic>
#include <cstring>
#include <new>

#include "runtime/memory.h"

namespace vex {

namespace {
// The shared empty representation: refs -1, length 0, allocated 0, then "".
struct EmptyRep {
    // The three fields must mirror RefString::Header, because header() steps back from text by the
    // size of that struct.
    std::atomic<int32_t> refs{-1};
    int32_t length = 0;
    int32_t allocated = 0;
    char text[4] = {0, 0, 0, 0};
};
EmptyRep gEmpty;
static_assert(sizeof(std::atomic<int32_t>) == 4, "the header keeps three 32-bit fields");

} // namespace

char* RefString::EmptyChars() { return gEmpty.text; }

// The result starts with one reference, which belongs to the caller. A capacity of 5 takes 12 + 5
// + 1 = 18 bytes, the last for the terminating zero.
char* RefString::MakeRep(int32_t capacity) {
    Header* h = static_cast<Header*>(Alloc(sizeof(Header) + static_cast<size_t>(capacity) + 1));
    new (&h->refs) std::atomic<int32_t>(1);
    h->length = 0;
    h->allocated = capacity;
    char* chars = reinterpret_cast<char*>(h + 1);
    chars[0] = 0;
    return chars;
}

RefString::RefString() : chars_(EmptyChars()) {}

RefString::RefString(const char* text) : chars_(EmptyChars()) { *this = text; }

RefString::RefString(const RefString& other) : chars_(EmptyChars()) { *this = other; }

RefString::~RefString() { ReleaseRep(); }

void RefString::ReleaseRep() {
    Header* h = header();
    // A negative count marks the static empty representation, which must not reach Free.
    if (h->refs.load(std::memory_order_relaxed) >= 0) {
        if (h->refs.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) Free(h);
    }
    chars_ = EmptyChars();
}

void RefString::AssignChars(const char* text, int32_t length) {
    if (length == 0) {
        ReleaseRep();
        return;
    }
    Header* h = header();
    bool exclusive = h->refs.load(std::memory_order_acquire) == 1;
    if (exclusive && h->allocated >= length) {
        // memmove is needed because text may lie inside this string's own buffer.
        std::memmove(chars_, text, static_cast<size_t>(length));
    } else {
        // Copy before releasing: text may point into the old representation.
        char* fresh = MakeRep(length);
        std::memcpy(fresh, text, static_cast<size_t>(length));
        ReleaseRep();
        chars_ = fresh;
        h = header();
    }
    chars_[length] = 0;
    h->length = length;
}

RefString& RefString::operator=(const char* text) {
    // A null pointer is treated as the empty string.
    int32_t length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
    AssignChars(text, length);
    return *this;
}

RefString& RefString::operator=(const RefString& other) {
    if (other.chars_ == chars_) return *this;
    Header* oh = other.header();
    if (oh->length == 0) {
        ReleaseRep();
    } else if (oh->refs.load(std::memory_order_relaxed) < 0) {
        // An unshareable representation is copied character by character.
        AssignChars(other.chars_, oh->length);
    } else {
        // The new reference is taken before the old representation is let go.
        oh->refs.fetch_add(1, std::memory_order_relaxed);
        ReleaseRep();
        chars_ = other.chars_;
    }
    return *this;
}

} // namespace vex
