// Memory bounded by the input: small files that declare huge counts (max
// vertices, faces, records, base mesh sizes, string lengths, member counts,
// chunk and tag lengths, picture sizes) are read in a child process whose
// address space may grow by at most the budget
//     64 × file size + 16 MiB
// (pictures beyond that are capped by the texture size limit, and refused
// here since their bytes cannot describe them). A reservation beyond the
// budget fails in the child (a memory error or a crash), so every case
// below shows that what a header claims costs no more than its bytes back.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "robustness/scene_reading.h"
//
#include "writer/bit_writer.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/jpeg_writer.h"
#include "writer/texture_writer.h"
#include "writer/umf_sample_attributes.h"
#include "writer/umf_sample_mesh.h"
#include "writer/umf_writer.h"

namespace vex {
namespace robustness {
namespace {

using writer::BitWriter;
using writer::GroupMember;

constexpr int64_t kBudgetPerFileByte = 64;
constexpr int64_t kBudgetFixedBytes = 16 << 20;

// Exit codes of the reading child.
constexpr int kChildRead = 0;
constexpr int kChildMemoryError = 3;
constexpr int kChildProblem = 4;
constexpr int kChildNoLimit = 5;

int64_t AddressSpaceBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = -1;
    if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

bool MentionsMemory(const std::string& text) {
    return text.find("MemErrorX") != std::string::npos || text.find("alloc") != std::string::npos ||
           text.find("too large") != std::string::npos || text.find("memory") != std::string::npos;
}

struct ChildResult {
    int status = -1;  // the exit code, or -signal
    std::string text() const {
        switch (status) {
        case kChildRead: return "read within the budget";
        case kChildMemoryError: return "an allocation failed (beyond the budget)";
        case kChildProblem: return "the read reported a problem";
        case kChildNoLimit: return "the limit could not be set";
        default: return "the child ended with status " + std::to_string(status);
        }
    }
};

// Reads bytes inline in a forked child whose address space may grow by
// `budget` bytes.
ChildResult ReadWithin(const Bytes& bytes, int64_t budget) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int64_t now = AddressSpaceBytes();
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(now + budget);
        if (now < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(kChildNoLimit);
        ReadReport report = ReadInline(bytes);
        if (MentionsMemory(report.errorTexts) || MentionsMemory(report.problem)) _exit(kChildMemoryError);
        _exit(report.problem.empty() ? kChildRead : kChildProblem);
    }
    ChildResult result;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

int64_t Budget(const Bytes& bytes) { return kBudgetPerFileByte * static_cast<int64_t>(bytes.size()) + kBudgetFixedBytes; }

Bytes Scene(const std::vector<GroupMember>& members) {
    BitWriter w;
    writer::WriteRoot(w, writer::kVexSignature, 0, 0, [&](BitWriter& nested) { writer::WriteGroup(nested, members); });
    return w.TakeBytes();
}

GroupMember Mesh(const writer::UMFSampleAttributes& attributes, const std::function<void(UMFMeshCounts&)>& adjust) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(12, 3);
    writer::UMFBodyOptions options;
    options.recordsPerChunk = 4;
    return writer::MakeMember("umf", [&](BitWriter& body) {
        writer::WriteAttributedSampleBody(body, mesh, options, {12, 12, 12}, attributes,
                                          [&](writer::UMFBodyWriter& w) { w.AdjustCounts(adjust); });
    });
}

writer::UMFSampleAttributes EveryAttribute(int32_t creaseType, bool materials) {
    writer::UMFSampleAttributes a;
    a.creaseType = creaseType;
    a.texCoords = !materials;
    a.texture = materials ? writer::UMFSampleAttributes::kNone : 0;
    a.materials = materials;
    a.vertexColors = true;
    a.faceColors = true;
    a.perObject = true;
    return a;
}

constexpr uint32_t kHuge = 0x7FFFFFFFu;

struct HostileCase {
    std::string name;
    Bytes bytes;
};

std::vector<HostileCase> HostileMeshes() {
    std::vector<HostileCase> cases;
    auto add = [&](std::string name, std::function<void(UMFMeshCounts&)> adjust) {
        for (int32_t crease : {0, 1, 2}) {
            for (bool materials : {false, true}) {
                cases.push_back({name + ", crease " + std::to_string(crease) + (materials ? ", T" : ", t"),
                                 Scene({Mesh(EveryAttribute(crease, materials), adjust)})});
            }
        }
        cases.push_back({name + ", coordinates only", Scene({Mesh(writer::UMFSampleAttributes(), adjust)})});
    };
    add("max vertices and faces", [](UMFMeshCounts& c) { c.maxVertices = c.maxFaces = kHuge; });
    add("records", [](UMFMeshCounts& c) { c.maxVertices = c.maxFaces = c.recordCount = kHuge; });
    add("records and base position", [](UMFMeshCounts& c) {
        c.maxVertices = c.maxFaces = c.recordCount = kHuge;
        c.basePosition = kHuge / 2;
    });
    add("base mesh", [](UMFMeshCounts& c) {
        c.maxVertices = c.maxFaces = kHuge;
        c.baseVertices = c.baseFaces = kHuge / 4;
    });
    add("records per chunk", [](UMFMeshCounts& c) {
        c.maxVertices = c.maxFaces = c.recordCount = kHuge;
        c.recordsPerChunk = kHuge;
    });
    return cases;
}

TEST(MemoryBound, HugeMeshCountsAreReadWithinTheBudget) {
    for (const HostileCase& c : HostileMeshes()) {
        ChildResult r = ReadWithin(c.bytes, Budget(c.bytes));
        EXPECT_EQ(r.status, kChildRead) << c.name << " (" << c.bytes.size() << " bytes): " << r.text();
    }
}

// The same files read with the limit still give every clean mesh, so the
// limit itself is no cause of failure: the clean forms read within it.
TEST(MemoryBound, CleanMeshesReadWithinTheBudget) {
    for (int32_t crease : {0, 1, 2}) {
        for (bool materials : {false, true}) {
            Bytes bytes = Scene({Mesh(EveryAttribute(crease, materials), nullptr)});
            ChildResult r = ReadWithin(bytes, Budget(bytes));
            EXPECT_EQ(r.status, kChildRead) << "crease " << crease << (materials ? " T" : " t") << ": " << r.text();
        }
    }
}

// A small JPEG whose frame header claims another size.
std::vector<uint8_t> JpegClaiming(int32_t width, int32_t height, bool progressive) {
    writer::JpegSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.progressive = progressive;
    std::vector<uint8_t> pixels(static_cast<size_t>(16 * 16 * writer::ComponentsOf(spec.kind)), 128);
    std::vector<uint8_t> jpeg = writer::CompressJpeg(spec, pixels);
    // The start-of-frame marker (baseline C0 or progressive C2): length (2),
    // precision (1), height (2), width (2), big-endian.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

GroupMember TextureMap(const std::vector<uint8_t>& jpeg) {
    writer::TextureMapHeader header;
    header.name = "hostile";
    return writer::MakeMember("txm", [&](BitWriter& body) { writer::WriteTextureMapBody(body, header, jpeg); });
}

GroupMember Picture(const std::vector<uint8_t>& jpeg) {
    return writer::MakeMember("jpeg", [&](BitWriter& body) { writer::WriteJpegBody(body, jpeg); });
}

TEST(MemoryBound, HugePicturesAreRefusedWithinTheBudget) {
    const std::pair<int32_t, int32_t> sizes[] = {
        {16000, 16000}, {65000, 65000}, {4097, 16}, {16, 4097}, {4096, 4096}};
    for (const auto& [width, height] : sizes) {
        for (bool progressive : {false, true}) {
            std::vector<uint8_t> jpeg = JpegClaiming(width, height, progressive);
            for (int32_t form = 0; form < 2; ++form) {
                Bytes bytes = Scene({form == 0 ? TextureMap(jpeg) : Picture(jpeg)});
                ChildResult r = ReadWithin(bytes, Budget(bytes));
                EXPECT_EQ(r.status, kChildRead) << width << " x " << height << (progressive ? " progressive" : " baseline")
                                                << (form == 0 ? " texture map" : " picture") << ": " << r.text();
            }
        }
    }
}

// Strings, member counts and lengths: the container's own fields.
TEST(MemoryBound, HugeContainerFieldsAreReadWithinTheBudget) {
    std::vector<HostileCase> cases;
    {
        // A texture map whose name claims 2^31 - 1 bytes.
        BitWriter body;
        for (int i = 0; i < 6; ++i) body.WriteBits(0, 1);
        body.WritePackedUInt(0);
        body.WritePackedUInt(0);
        body.WritePackedUInt(kHuge);
        cases.push_back({"string length", Scene({writer::MakeMember("txm", [&](BitWriter& b) { b.Append(body); })})});
    }
    {
        writer::GroupLayout layout;
        layout.declaredCount = kHuge;
        BitWriter w;
        writer::WriteRoot(w, writer::kVexSignature, 0, 0, [&](BitWriter& nested) {
            writer::WriteGroup(nested, {Mesh(writer::UMFSampleAttributes(), nullptr)}, layout);
        });
        cases.push_back({"member count", w.TakeBytes()});
    }
    for (uint32_t mode : {1u, 2u}) {
        writer::GroupLayout layout;
        layout.mode = mode;
        layout.chunkSize = kHuge;
        BitWriter w;
        writer::WriteRoot(w, writer::kVexSignature, 0, 0, [&](BitWriter& nested) {
            writer::WriteGroup(nested, {Mesh(writer::UMFSampleAttributes(), nullptr)}, layout);
        });
        cases.push_back({"multiplexed chunk size, mode " + std::to_string(mode), w.TakeBytes()});
    }
    {
        // Tag lengths of 2^31 - 8 bits over a mesh, a texture map and a group.
        Bytes mesh = Scene({Mesh(writer::UMFSampleAttributes(), nullptr)});
        for (const char* tag : {"umf", "gp"}) {
            Bytes bytes = mesh;
            std::string name(tag);
            for (size_t i = 0; i + name.size() + 5 < bytes.size(); ++i) {
                if (std::equal(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
                    size_t at = i + name.size();
                    bytes[at] = 0xF8;
                    bytes[at + 1] = bytes[at + 2] = 0xFF;
                    bytes[at + 3] = 0x7F;
                    break;
                }
            }
            cases.push_back({std::string("tag length of ") + tag, bytes});
        }
    }
    for (const HostileCase& c : cases) {
        ChildResult r = ReadWithin(c.bytes, Budget(c.bytes));
        EXPECT_EQ(r.status, kChildRead) << c.name << " (" << c.bytes.size() << " bytes): " << r.text();
    }
}

} // namespace
} // namespace robustness
} // namespace vex
