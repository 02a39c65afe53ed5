// The `info` path over arbitrary bytes: the file goes into the streamed
// file's pipe from a thread of its own in slices, the parse thread decodes
// it, frames collect the units and decode the pictures, and the report
// (with every mesh's geometry) is printed as JSON.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "tools/quillframe/file_bytes.h"
#include "tools/quillframe/info_command.h"
#include "tools/quillframe/print_json.h"

namespace {
// Larger inputs add time, not paths.
constexpr size_t kMaxInputBytes = 1 << 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInputBytes) return 0;
    quillframe::FileBytes file;
    file.bytes.assign(data, data + size);
    file.bytes.resize(size + quillframe::kSpareBytes, 0);
    file.size = size;
    quillframe::InfoOptions options;
    options.json = true;
    options.geometry = true;
    // The slices the download delivers: whole, or small ones from the data.
    qf_fuzz::Slicer slicer(data, size < 16 ? size : 16);
    size_t slice = slicer.Next();
    if (slice > 16) options.slice = static_cast<int32_t>(slice);
    quillframe::InfoReport report = quillframe::ReadInfo(options, file);
    std::ostringstream out;
    quillframe::PrintJson(report, out);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return qf_fuzz::MutateKeepingTagLengths(data, size, maxSize, seed);
}
