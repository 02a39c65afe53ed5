// Loading a whole file into memory for a memory bit stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillframe {

// Stream positions are 32-bit bit counts: a file's bits must fit in one.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFF / 8;

struct FileBytes {
    std::vector<uint8_t> bytes;  // the file, followed by kSpareBytes zeros
    uint64_t size = 0;           // bytes of the file itself
    int32_t bits() const { return static_cast<int32_t>(size * 8); }
};

// The bit reader may read a 16-bit word at the last data byte: the
// buffer carries zero bytes behind the file.
constexpr size_t kSpareBytes = 8;

// Returns false with a one-line reason in problem when the file cannot be
// read or is too large.
bool LoadFile(const std::string& path, FileBytes& out, std::string& problem);

} // namespace quillframe
