// The files one command writes, staged under temporary names beside their
// final paths and renamed into place together at the end, so that a failure
// on the way leaves no partial output behind.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quillframe {

class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes every staged file that was not committed.
    ~OutputFiles();

    // The temporary path to write finalPath's content into.
    std::string Stage(const std::string& finalPath);
    // Renames every staged file to its final path; on a failure removes what
    // was staged or already renamed and gives a one-line reason.
    bool Commit(std::string* problem);

private:
    struct Staged {
        std::string temporary;
        std::string final;
    };
    std::vector<Staged> staged_;
};

// A text or binary file being written, with its first error kept.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool Open(const std::string& path, std::string* problem);
    std::FILE* get() const { return file_; }
    void Write(const void* data, size_t size);
    // Closes the file; false with a reason when any write failed.
    bool Close(std::string* problem);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

// Writes `size` bytes to `path`; false with a reason on failure.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* problem);

// The part of a path before its extension ("out/a.obj" -> "out/a"), and the
// last component ("out/a.png" -> "a.png").
std::string PathStem(const std::string& path);
std::string PathLeaf(const std::string& path);

}  // namespace quillframe
