/*
 * Converts text between UTF-8 and UTF-16 one code point at a time and reports no errors. Each
 * public function walks its input, decodes a code point and re-encodes it; whatever cannot be
 * decoded becomes kReplacement and the walk goes on.
 */
#include "platform/com_base.h"

namespace vex {
namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[*i]; advances *i past it.
char32_t DecodeUtf8(const std::string& text, size_t* i) {
    // The lead byte is consumed before any check, so every call advances and the caller's loop
    // ends even on malformed text.
    const unsigned char lead = static_cast<unsigned char>(text[(*i)++]);
    if (lead < 0x80) return lead;
    // A stray continuation byte, 0x80 to 0xBF, gets -1.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || lead > 0xF4) return kReplacement;
    // Keeps the lead's payload bits: for E2 82 AC, extra is 2, the mask 0x0F leaves 2, and the
    // loop builds 0x20AC.
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (*i >= text.size()) return kReplacement;
        const unsigned char c = static_cast<unsigned char>(text[*i]);
        // The offending byte stays unread and starts the next sequence: E2 41 gives U+FFFD, then
        // "A".
        if ((c & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (c & 0x3F);
        ++*i;
    }
    static const char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms too: C0 80 yields 0, below the two-byte minimum 0x80.
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

void AppendUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = DecodeUtf8(text, &i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The increment inside the index consumes the low surrogate, so the loop does not
            // visit it again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(cp, &out);
    }
    return out;
}

}  // namespace platform
}  // namespace vex
