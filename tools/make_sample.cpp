// Writes the bundled sample scene: a "vex" root with its version record
// and a bounding box as the nested level.
#include <cstdio>
#include <vector>

#include "writer/container_writer.h"

namespace {

constexpr uint32_t kSampleVersion = 0;
constexpr uint32_t kSampleFlags = 0;

vex::Box SampleBox() {
    vex::Box box;
    box.minimum = vex::Set(-1.0f, -0.5f, -0.25f);
    box.maximum = vex::Set(1.0f, 0.5f, 0.25f);
    return box;
}

std::vector<uint8_t> SampleScene() {
    vex::writer::BitWriter w;
    vex::writer::WriteRoot(w, vex::writer::kVexSignature, kSampleVersion, kSampleFlags,
                           [](vex::writer::BitWriter& nested) { vex::writer::WriteBBox(nested, SampleBox()); });
    return w.TakeBytes();
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillframe-make-sample OUTPUT\n");
        return 2;
    }
    if (!WriteFile(argv[1], SampleScene())) {
        std::fprintf(stderr, "quillframe-make-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
