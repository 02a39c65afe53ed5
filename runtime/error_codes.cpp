/*
 * Maps codes to texts and back by scanning one table generated from the shared error list, so both
 * directions agree.
 */
#include "runtime/error_codes.h"

#include <cstring>

namespace vex {

namespace {

struct CodeText {
    ErrorCode code;
    const char* text;
};

constexpr CodeText kTable[] = {
#define QF_ERROR_ROW(name, value, text) {ErrorCode::name, text},
    QF_ERROR_LIST(QF_ERROR_ROW)
#undef QF_ERROR_ROW
};

constexpr const char* kJpegLibraryWhere = "JPEG lib";

} // namespace

const char* ErrorText(ErrorCode code) {
    for (const CodeText& row : kTable)
        if (row.code == code) return row.text;
    // The list must hold Unknown, or this would recurse forever.
    return ErrorText(ErrorCode::Unknown);
}

ErrorCode ErrorCodeOf(const char* where, const char* what) {
    if (where && std::strcmp(where, kJpegLibraryWhere) == 0) return ErrorCode::JpegDecoder;
    if (!what) return ErrorCode::Ok;
    // Identical pointers skip the string comparison. Ok's own text is passed over and yields
    // Unknown.
    for (const CodeText& row : kTable)
        if (row.code != ErrorCode::Ok && (row.text == what || std::strcmp(row.text, what) == 0)) return row.code;
    return ErrorCode::Unknown;
}

} // namespace vex
