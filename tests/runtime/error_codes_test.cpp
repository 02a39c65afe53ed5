// Error codes: every text the engine raises has its code, found from the
// text; the table gives each code's text back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "runtime/error_codes.h"
#include "runtime/errors.h"

namespace {

using vex::ErrorCode;
using vex::ErrorCodeOf;

// Looks codes up from texts through both the free function and the exception classes, then goes
// back from a code to its text.
TEST(ErrorCodes, TextsAndCodesMatch) {
    struct Case {
        const char* where;
        const char* what;
        ErrorCode code;
    };
    // The last two rows are the edge cases: a text without a code gives Unknown, while a null text
    // means no error and gives Ok, so the lookup and the ErrorX constructor must both accept null
    // pointers.
    const Case cases[] = {
        {"UMF Reader", "File is corrupt", ErrorCode::MeshCorrupt},
        {"RFIFile", "Bad file signature", ErrorCode::BadSignature},
        {"RFIFile", "version too new", ErrorCode::VersionTooNew},
        {"ReadString", "NULL in the middle of string", ErrorCode::NulInString},
        {"underflow", "end of file reached", ErrorCode::EndOfInput},
        {"JPEG lib", "Bogus marker length", ErrorCode::JpegDecoder},
        {"somewhere", "a text nobody raises", ErrorCode::Unknown},
        {nullptr, nullptr, ErrorCode::Ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorCodeOf(c.where, c.what), c.code) << (c.what ? c.what : "null");
        EXPECT_EQ(vex::ErrorX(c.where, c.what).code(), c.code);
    }
    EXPECT_STREQ(vex::ErrorText(ErrorCode::MeshCorrupt), "File is corrupt");
    EXPECT_EQ(vex::BitStreamX("BitStream", "unexpected eof").code(), ErrorCode::EndOfData);
    // The file code is a plain integer, so kVersionTooNew has to keep the same number as the
    // enumerator.
    EXPECT_EQ(vex::RFIFileX("RFIFile", "version too new", vex::kVersionTooNew).fileCode(),
              static_cast<int32_t>(ErrorCode::VersionTooNew));
}

// Every literal text an engine source raises, and every text constant a
// raise names, has a code: an error added without one shows here.
TEST(ErrorCodes, EveryRaisedTextHasACode) {
    // A literal followed by a comma is a place ("where"), not the text.
    const std::regex raise(R"re((?:ErrorX|BitStreamX|RFIFileX|MemErrorX)\(\s*(?:[A-Za-z_"][^,()]*,\s*)?"([^"]+)"\s*([,)]))re");
    // Each alternative has its own pair of groups, 1 and 2 for the pointer form, 3 and 4 for the
    // array form; the map filled below takes whichever pair matched.
    const std::regex constant(R"(constexpr const char\* (k\w+) = "([^"]+)\";|const char (k\w+)\[\] = "([^"]+)\";)");
    // The greedy [^;]* runs across commas and line breaks but stops at a semicolon, so the last
    // k-name before a comma or parenthesis is captured: ErrorX(kWhere, kText) yields kText.
    const std::regex namedRaise(R"((?:ErrorX|BitStreamX|RFIFileX|MemErrorX)\([^;]*\b(k\w+)\s*[,)])");
    int texts = 0;
    for (const char* layer : {"runtime", "streams", "container", "display", "mesh", "textures", "attributes", "scene"}) {
        // The iterator throws when a layer's directory does not exist, so a renamed layer fails
        // the test instead of dropping out of the scan.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QF_SOURCE_DIR) + "/" + layer)) {
            std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            std::ifstream in(entry.path());
            std::stringstream whole;
            whole << in.rdbuf();
            std::string source = whole.str();
            // Filled anew for each source, so equal constant names in two sources cannot mix up
            // their texts.
            std::map<std::string, std::string> constants;
            for (std::sregex_iterator m(source.begin(), source.end(), constant), end; m != end; ++m)
                constants[(*m)[1].matched ? (*m)[1].str() : (*m)[3].str()] = (*m)[2].matched ? (*m)[2].str() : (*m)[4].str();
            for (std::sregex_iterator m(source.begin(), source.end(), raise), end; m != end; ++m) {
                if ((*m)[2] == "," && (*m)[1] != "RFIFile") continue;
                ++texts;
                // No place is passed: the text alone has to lead to a code.
                EXPECT_NE(ErrorCodeOf(nullptr, (*m)[1].str().c_str()), ErrorCode::Unknown)
                    << entry.path() << ": \"" << (*m)[1] << "\" has no code";
            }
            for (std::sregex_iterator m(source.begin(), source.end(), namedRaise), end; m != end; ++m) {
                auto found = constants.find((*m)[1].str());
                // Skips names that are no text constant of this source, such as numeric codes, and
                // constants that name a place.
                if (found == constants.end() || found->first.find("Where") != std::string::npos) continue;
                ++texts;
                EXPECT_NE(ErrorCodeOf(nullptr, found->second.c_str()), ErrorCode::Unknown)
                    << entry.path() << ": " << found->first << " \"" << found->second << "\" has no code";
            }
        }
    }
    EXPECT_GT(texts, 0) << "no raise found: the scan is broken";
}

} // namespace
