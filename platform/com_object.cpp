/*
 * Keeps one atomic count for the whole module, starting at zero, that threads can change
 * concurrently.
 */
#include "platform/com_object.h"

#include <atomic>

namespace vex {
namespace platform {

namespace {
std::atomic<LONG> moduleLocks{0};
}

void LockModule() { ++moduleLocks; }
void UnlockModule() { --moduleLocks; }
LONG ModuleLockCount() { return moduleLocks.load(); }

}  // namespace platform
}  // namespace vex
