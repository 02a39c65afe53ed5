// Plain integer and geometry types that the object-model interfaces use in
// their signatures, with the widths those interfaces fix. Shared by every
// platform header so that each type is spelled once.
#pragma once

#include <cstdint>

#include "platform/com_base.h"

namespace vex {
namespace platform {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
// 0 is false, anything else true. (No TRUE/FALSE constants: other libraries
// define those as macros.)
using BOOL = int32_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// 64-bit integers as the stream and storage interfaces pass them.
union LARGE_INTEGER {
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

}  // namespace platform
}  // namespace vex
