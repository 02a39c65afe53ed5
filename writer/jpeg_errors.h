// Error handling for calls into the JPEG library on the authoring side and
// in tools: the library's fatal errors jump back to the frame that set the
// guard, with the formatted message kept. Frames that call setjmp on it
// must hold no objects with destructors.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vex {
namespace writer {

struct JpegJumpErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Routes info's errors to errors.jump and silences warnings.
void InstallJpegJumpErrors(j_common_ptr info, JpegJumpErrors& errors);

} // namespace writer
} // namespace vex
