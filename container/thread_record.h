// The record of one threaded read of an RFIFile: the file, its stream, the
// parse thread and a copy of the error that ended the thread, if any.
// Destroying the record frees the error and lets a thread still running go
// on detached; the file joins the thread before it drops the record.
#pragma once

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
};

} // namespace vex
