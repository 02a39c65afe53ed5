#include "container/hist_file_reader.h"

#include <cstring>

#include "streams/bitstream.h"

namespace vex {

namespace {

constexpr int32_t kWordBits = 32;
constexpr int32_t kProbeBits = 2 * kWordBits;
constexpr int32_t kByteBits = 8;

// Byte-by-byte search for one text. A byte that breaks a partial match is
// compared again with the text's first byte, so that "QQuillframe" still
// matches (none of the marker texts repeats its first byte later on).
class TextMatcher {
public:
    explicit TextMatcher(const char* text) : text_(text), length_(static_cast<int32_t>(std::strlen(text))) {}

    // Returns true when c completes the text.
    bool Feed(char c) {
        if (c != text_[matched_]) matched_ = 0;
        if (c == text_[matched_]) ++matched_;
        return matched_ == length_;
    }

private:
    const char* text_;
    int32_t length_;
    int32_t matched_ = 0;
};

void SkipToText(BitStream& stream, const char* text) {
    TextMatcher matcher(text);
    while (!matcher.Feed(static_cast<char>(stream.ReadBits(kByteBits)))) {
    }
}

// Passes over the .x wrapper up to the byte after "BINARY_RESOURCE".
void SkipXWrapper(BitStream& stream) {
    try {
        SkipToText(stream, kXSceneName);
        SkipToText(stream, kXResourceMarker);
    } catch (const ErrorX&) {
        throw ErrorX("x-reader", "No Quillframe Data");
    }
}

// Reads the first two words; returns whether they start a .x file. When
// they do not, the stream is moved back to where it was.
bool ProbeXFile(BitStream& stream) {
    // Both words must be in the buffer at once so that they can be given back.
    stream.NeedBits(kProbeBits);
    uint32_t first = stream.ReadBits(kWordBits);
    stream.ReadBits(kWordBits);
    if (first == kXFileMagic) return true;
    stream.Rewind(kProbeBits);
    return false;
}

} // namespace

void RFIHistFileReader::Read(BitStream& stream) {
    BeginRead();
    try {
        if (ProbeXFile(stream)) SkipXWrapper(stream);
        RFIFile::Read(stream);
    } catch (const ErrorX& error) {
        EndWithError(error);
    }
}

} // namespace vex
