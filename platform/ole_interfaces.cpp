/*
 * Allocates task memory on the C heap and copies 0-terminated texts into it.
 */
#include "platform/ole_interfaces.h"

#include <cstdlib>
#include <cstring>

namespace vex {
namespace platform {

// Zero bytes become 1, because malloc(0) may return null, which would look like failure.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* memory) { std::free(memory); }

LPOLESTR CoTaskMemStrDup(LPCOLESTR text) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length]) ++length;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (copy) std::memcpy(copy, text, (length + 1) * sizeof(OLECHAR));
    return copy;
}

}  // namespace platform
}  // namespace vex
