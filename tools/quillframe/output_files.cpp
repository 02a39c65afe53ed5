/*
 * Writes files under temporary names and moves them into place as a group. A caller stages each
 * path, writes and closes the temporary file, and calls Commit last; without it the destructor
 * deletes the temporaries. OutputFile needs a successful Open before Write or Close.
 */
#include "output_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillframe {

namespace {

// stdio buffer for the large text files.
constexpr size_t kFileBuffer = 1 << 20;

std::string Reason(const std::string& path, const char* what) {
    return "cannot " + std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

OutputFiles::~OutputFiles() {
    for (const Staged& s : staged_) std::remove(s.temporary.c_str());
}

std::string OutputFiles::Stage(const std::string& finalPath) {
    // The same directory keeps the rename within one file system. In process 4321, "out/a.obj"
    // becomes "out/a.obj.partial-4321".
    Staged s{finalPath + ".partial-" + std::to_string(getpid()), finalPath};
    staged_.push_back(s);
    return s.temporary;
}

bool OutputFiles::Commit(std::string* problem) {
    for (size_t i = 0; i < staged_.size(); ++i) {
        if (std::rename(staged_[i].temporary.c_str(), staged_[i].final.c_str()) == 0) continue;
        *problem = Reason(staged_[i].final, "write");
        // The reason is built first because remove can change errno. If the third rename fails,
        // the first two final files are deleted here.
        for (size_t k = 0; k < i; ++k) std::remove(staged_[k].final.c_str());
        return false;  // the destructor removes the rest
    }
    staged_.clear();
    return true;
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

bool OutputFile::Open(const std::string& path, std::string* problem) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *problem = Reason(path, "create");
        return false;
    }
    // setvbuf must come before any other operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
    return true;
}

void OutputFile::Write(const void* data, size_t size) {
    if (size) std::fwrite(data, 1, size, file_);
}

bool OutputFile::Close(std::string* problem) {
    // Write ignores its result, so its failures surface here. ferror must be read before fclose
    // ends the stream, and fclose can itself fail while flushing.
    const bool failed = std::ferror(file_) != 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed || !closed) {
        *problem = Reason(path_, "write");
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* problem) {
    OutputFile file;
    if (!file.Open(path, problem)) return false;
    file.Write(data, size);
    return file.Close(problem);
}

std::string PathLeaf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathStem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // Without a slash, slash + 1 wraps to 0, so ".obj" is kept whole just as "out/.obj" is.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
    return path.substr(0, dot);
}

}  // namespace quillframe
