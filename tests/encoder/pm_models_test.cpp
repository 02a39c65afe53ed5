// The encoder on assimp's test models (textured, coloured, several
// objects), read exactly as the encode command reads them.
#include <gtest/gtest.h>

#include "encode_import.h"
#include "fixtures/pm_roundtrip.h"

namespace vex {
namespace {

const char* const kModelDir = "/usr/share/assimp/models/";
// Paths are relative to kModelDir, whose trailing slash joins the two.
const char* const kModels[] = {"OBJ/spider.obj", "OBJ/WusonOBJ.obj", "OFF/Wuson.off", "PLY/cube.ply",
                               "PLY/cube_uv.ply", "OBJ/cube_with_vertexcolors.obj", "STL/Spider_ascii.stl",
                               "STL/sphereWithHole.stl", "Collada/COLLADA.dae", "3DS/cubes_with_alpha.3DS", "Collada/ConcavePolygon.dae",
                               "OBJ/box.obj", "PLY/float-color.ply"};

// Each object of a model makes its own round trip with default options, under a trace naming both
// file and object.
TEST(PMModels, AssimpModelsRoundTrip) {
    int32_t objects = 0;
    for (const char* name : kModels) {
        SCOPED_TRACE(name);
        // A fresh model for each file keeps objects of earlier files out of this one's loop.
        quillframe::ImportedModel model;
        std::string problem;
        ASSERT_TRUE(quillframe::ImportModel(std::string(kModelDir) + name, model, problem)) << problem;
        for (const writer::PMSceneObject& o : model.objects) {
            SCOPED_TRACE(o.name);
            writer::PMEncodeOptions options;
            fixtures::PMRoundTrip r = fixtures::CheckRoundTrip(o.mesh, options, 4);
            EXPECT_EQ(r.fault, "");
            ++objects;
        }
    }
    // The division gives the number of listed files, 13. Having more objects than that proves that
    // at least one file was imported as several objects.
    EXPECT_GT(objects, static_cast<int32_t>(sizeof(kModels) / sizeof(kModels[0])));
}

// Covers two refusals, a readable file with points only and a path that does not exist. The
// message must stay on one line, as the encode command's own test expects of its error output.
TEST(PMModels, ImportRefusesWhatHoldsNoTriangles) {
    quillframe::ImportedModel model;
    std::string problem;
    EXPECT_FALSE(quillframe::ImportModel(std::string(kModelDir) + "OBJ/testpoints.obj", model, problem));
    EXPECT_NE(problem.find("holds no triangles"), std::string::npos) << problem;
    EXPECT_FALSE(quillframe::ImportModel("/nonexistent/model.obj", model, problem));
    EXPECT_EQ(problem.find('\n'), std::string::npos);
}

} // namespace
} // namespace vex
