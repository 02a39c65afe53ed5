// The progressive mesh encoder on meshes nobody here wrote: the .off meshes
// of CGAL's demo data (fetched by scripts/fetch_test_meshes.sh into the
// build tree before the tests run). The test command runs a small
// selection; QF_ALL_MESHES=1 runs every mesh and prints a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "fixtures/pm_roundtrip.h"
#include "writer/pm_shapes.h"

namespace vex {
namespace {

const char* const kSelection[] = {"elephant.off", "mech-holes-shark.off", "fandisk.off", "holes.off",
                                  "cross.off",    "elephant-with-holes.off", "sphere.off", "pig.off"};

std::string CgalDir() { return std::string(QF_TEST_MESHES) + "/cgal"; }

std::vector<std::string> AllMeshes() {
    std::vector<std::string> names;
    if (DIR* d = opendir(CgalDir().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".off") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PMRealMeshes, CgalMeshesRoundTrip) {
    std::vector<std::string> names = AllMeshes();
    ASSERT_FALSE(names.empty()) << "no meshes in " << CgalDir() << ": run scripts/fetch_test_meshes.sh " << QF_TEST_MESHES;
    const bool all = std::getenv("QF_ALL_MESHES") != nullptr;
    if (!all) names.assign(std::begin(kSelection), std::end(kSelection));
    std::printf("%-28s %8s %8s %8s %8s %9s %7s\n", "mesh", "faces", "base", "records", "simple", "bytes", "ms");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        writer::PMMesh raw = fixtures::ReadOff(CgalDir() + "/" + name);
        ASSERT_FALSE(raw.faces.empty()) << "cannot read " << name;
        writer::PMMesh mesh = writer::WeldPositions(raw);
        if (mesh.faces.empty()) continue;
        writer::PMEncodeOptions options;
        auto start = std::chrono::steady_clock::now();
        fixtures::PMRoundTrip r = fixtures::CheckRoundTrip(mesh, options, 4);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.fault, "");
        std::printf("%-28s %8zu %8d %8d %8d %9lld %7.0f %s\n", name.c_str(), mesh.faces.size(), r.baseFaces, r.records,
                    r.simpleSplits, static_cast<long long>(r.bytes), ms, r.fault.c_str());
    }
}

} // namespace
} // namespace vex

namespace vex {
namespace {

// A million faces through encoder and reader; opt-in (QF_LARGE_MESH=1)
// because it takes a while.
TEST(PMRealMeshes, MillionFacesRoundTrip) {
    if (!std::getenv("QF_LARGE_MESH")) GTEST_SKIP() << "set QF_LARGE_MESH=1 to run";
    writer::PMMesh sphere = writer::WeldPositions(writer::SphereMesh(354, 1));
    ASSERT_GE(sphere.faces.size(), 1000000u);
    writer::PMEncodeOptions options;
    auto start = std::chrono::steady_clock::now();
    fixtures::PMRoundTrip r = fixtures::CheckRoundTrip(sphere, options, 2);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.fault, "");
    std::printf("%zu faces: %d records, %lld bytes, %.1f s with the checks\n", sphere.faces.size(), r.records,
                static_cast<long long>(r.bytes), s);
}

} // namespace
} // namespace vex
