// The parse thread of a threaded RFIFile read, and the seam through which
// parse threads are created.
#pragma once

#include <cstdint>

#include "runtime/thread.h"

namespace vex {

// Starts procedure(argument) on thread; false when no thread could be made.
using ParseThreadStarter = bool (*)(Thread& thread, ThreadProc procedure, void* argument);

// Installs the function that creates parse threads (null: the ordinary
// Thread::Start) and returns the previous one. Lets tests make thread
// creation fail; install it while no read is starting.
ParseThreadStarter SetParseThreadStarter(ParseThreadStarter starter);

// Parse threads that may run at once in the process; a start beyond this
// fails as if the system had refused the thread.
constexpr int32_t kMaxParseThreads = 512;
// Parse threads running now.
int32_t LiveParseThreads();

// The procedure every parse thread runs; its argument is the file's
// thread record. Nothing leaves it: an error that ends the read is kept
// in the record.
void ParseThreadProc(void* argument);

} // namespace vex
