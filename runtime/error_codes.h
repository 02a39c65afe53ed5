// Error codes of the engine: one code per text an error of the engine
// carries, from the list in include/quillframe/quillframe_errors.h. The
// texts stay the errors' own (static literals at the raise site); the code
// is found from the text when asked for, so raising costs nothing more.
#pragma once

#include <cstdint>

#include "quillframe/quillframe_errors.h"

namespace vex {

enum class ErrorCode : int32_t {
#define QF_ERROR_ENUM(name, value, text) name = value,
    QF_ERROR_LIST(QF_ERROR_ENUM)
#undef QF_ERROR_ENUM
};

// The list's text of a code; "unknown error" for a value not in the list.
const char* ErrorText(ErrorCode code);

// The code of an error with these texts: by `what`, except that the JPEG
// library's own messages (where "JPEG lib") are all JpegDecoder. Unknown
// for a text not in the list, Ok for no text.
ErrorCode ErrorCodeOf(const char* where, const char* what);

} // namespace vex
