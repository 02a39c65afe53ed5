#include "file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace quillframe {

namespace {

constexpr size_t kChunkBytes = 1 << 16;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string TooLarge(uint64_t size) {
    return "file too large (" + std::to_string(size) + " bytes; at most " + std::to_string(kMaxFileBytes) +
           " can be read)";
}

// Regular files are measured first, so that a huge one is refused unread.
bool CheckSize(const std::string& path, std::string& problem) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        problem = "is a directory";
        return false;
    }
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        problem = TooLarge(static_cast<uint64_t>(info.st_size));
        return false;
    }
    return true;
}

// Reads up to one byte past the limit, so that a growing or unmeasured
// file is still refused when it is too large.
bool ReadAll(std::FILE* f, std::vector<uint8_t>& bytes, std::string& problem) {
    uint8_t chunk[kChunkBytes];
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof chunk, f);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > kMaxFileBytes) {
            problem = TooLarge(bytes.size());
            return false;
        }
        if (n < sizeof chunk) break;
    }
    if (std::ferror(f)) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool LoadFile(const std::string& path, FileBytes& out, std::string& problem) {
    if (!CheckSize(path, problem)) return false;
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        problem = std::strerror(errno);
        return false;
    }
    out.bytes.clear();
    if (!ReadAll(f.get(), out.bytes, problem)) return false;
    out.size = out.bytes.size();
    out.bytes.resize(out.bytes.size() + kSpareBytes, 0);
    return true;
}

} // namespace quillframe
