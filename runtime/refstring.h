// Reference-counted, copy-on-write string of single-byte characters.
// One allocation holds {refs, length, allocated} and then the characters.
#pragma once

#include <atomic>
#include <cstdint>

namespace vex {

class RefString {
public:
    RefString();
    RefString(const char* text);
    RefString(const RefString& other);
    ~RefString();

    RefString& operator=(const char* text);
    RefString& operator=(const RefString& other);

    const char* c_str() const { return chars_; }
    int32_t length() const { return header()->length; }
    bool empty() const { return length() == 0; }

private:
    struct Header {
        std::atomic<int32_t> refs;  // negative: never shared, never counted
        int32_t length;
        int32_t allocated;  // characters that fit, not counting the zero
    };
    static_assert(sizeof(Header) == 12, "three 32-bit fields");

    Header* header() const { return reinterpret_cast<Header*>(chars_) - 1; }
    static char* EmptyChars();
    static char* MakeRep(int32_t capacity);
    void ReleaseRep();
    void AssignChars(const char* text, int32_t length);

    char* chars_;
};

} // namespace vex
