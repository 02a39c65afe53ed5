// Runs a fuzz target's entry point over files and folders of inputs, once
// each, without libFuzzer: the seeds and the regression inputs become tests
// of every build (plain, sanitizers, assertions). Fails when it was given
// no input at all.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Replays never mutate.
extern "C" size_t LLVMFuzzerMutate(uint8_t*, size_t size, size_t) { return size; }

namespace {

bool RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int64_t ran = 0, failed = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
        for (const auto& file : files) {
            if (RunFile(file)) ++ran;
            else {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                ++failed;
            }
        }
    }
    std::printf("%lld passed, %lld failed\n", static_cast<long long>(ran), static_cast<long long>(failed));
    return ran == 0 || failed != 0 ? 1 : 0;
}
