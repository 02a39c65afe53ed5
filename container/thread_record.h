// The record of one threaded read of an RFIFile: the file, its stream, the
// parse thread and a copy of the error that ended the thread, if any.
// Destroying the record frees the error and lets a thread still running go
// on detached; the file joins the thread before it drops the record.
#pragma once

#include <cstdint>

#include "runtime/errors.h"
#include "runtime/refobj.h"
#include "runtime/thread.h"

namespace vex {

class BitStream;
class RFIFile;

struct RFIThreadRecord {
    RFIFile* file = nullptr;
    BitStream* stream = nullptr;
    Thread thread;
    OwnPtr<ErrorX> error;
    int32_t bodyDepth = 0;  // bodies open on the starting thread
};

} // namespace vex
