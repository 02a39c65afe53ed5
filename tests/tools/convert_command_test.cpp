// `quillframe convert` end to end: the bundled sample at three qualities,
// every output format, the same result over a slow HTTP download as from
// the file, one-line errors without output for sources and outputs that
// fail; `register` and `unregister` against a registry file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <dirent.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/slow_http_server.h"
#include "fixtures/tool_runner.h"

namespace {

using vex::fixtures::ReadWhole;
using vex::fixtures::SlowHttpResponse;
using vex::fixtures::SlowHttpServer;
using vex::fixtures::ToolRun;

// Converts the bundled sample through the tool and checks the exit status, the printed summary and
// the files left behind. Run() builds the convert command line, always with kTimeout, and Tool()
// takes any other arguments. Results are then read back: Faces() from the summary, CountLines()
// from an OBJ file, Entries() from the output folder. Tests that write to or inspect that folder
// call MakeOutDir() first, and ExpectFailure() needs it to be empty before the run. The last test
// leaves conversion aside and follows the registry file through register and unregister.
const char* const kTimeout = "60";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Sorts the names because readdir promises no order and callers compare whole lists. A folder that
// cannot be opened gives the same empty list as an empty one, so a check for "nothing written"
// means something only once the folder exists.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts lines that begin with `start`: rfind from position 0 can match nowhere else. The blank in
// "f " keeps other words starting with f out of the count. A missing file counts as 0.
size_t CountLines(const std::string& path, const std::string& start) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) ++n;
    return n;
}

class Convert : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }

    ToolRun Tool(const std::vector<std::string>& args) {
        return vex::fixtures::RunTool(QF_TOOL_PATH, args, temp_.path());
    }
    ToolRun Run(const std::string& source, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"convert", source, "-o", out, "--timeout", kTimeout};
        args.insert(args.end(), extra.begin(), extra.end());
        return Tool(args);
    }
    std::string Path(const std::string& name) const { return temp_.path() + "/out/" + name; }
    // Results get a subfolder of their own. Inputs and the registry file lie one level up, where
    // they cannot upset the checks on what a conversion left behind.
    std::string OutDir() const { return temp_.path() + "/out"; }
    void MakeOutDir() { ASSERT_EQ(std::system(("mkdir -p '" + OutDir() + "'").c_str()), 0); }

    // "wrote OUT: ... N faces ..." -> N.
    static long Faces(const ToolRun& run) {
        const size_t at = run.out.find(" faces");
        if (at == std::string::npos) return -1;
        // Searches backwards from the character before " faces"; starting at `at` itself would
        // find that same blank. In "wrote a.glb: 120 faces" `at` is 16 and `start` is 12, so the
        // three characters from 13 give 120.
        const size_t start = run.out.rfind(' ', at - 1);
        return std::stol(run.out.substr(start + 1, at - start - 1));
    }

    // Expects a one-line error with `text` in it, exit status 1 and an
    // output folder left empty.
    void ExpectFailure(const ToolRun& run, const std::string& text) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A failed conversion must not leave a partial file either.
        EXPECT_EQ(Entries(OutDir()), std::vector<std::string>{}) << run.err;
    }

    vex::fixtures::TempDir temp_{"qf-convert"};
};

TEST_F(Convert, SampleAtQualitiesZeroHalfAndOneGivesBaseMiddleAndFullFaces) {
    ToolRun info = Tool({"info", QF_SAMPLE_PATH, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json report = nlohmann::json::parse(info.out);
    long base = 0, full = 0;
    const size_t objects = report["meshes"].size(), textures = report["textures"].size();
    for (const auto& mesh : report["meshes"]) {
        base += mesh["baseFaces"].get<long>();
        full += mesh["maxFaces"].get<long>();
    }
    ASSERT_LT(base, full);
    MakeOutDir();
    for (float quality : {0.0f, 0.5f, 1.0f}) {
        const std::string name = "convert_sample_q" + std::to_string(int(quality * 10)) + ".glb";
        const std::string glb = std::string(QF_GLTF_OUT_DIR) + "/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + std::string(QF_GLTF_OUT_DIR) + "'").c_str()), 0);
        char q[16];
        std::snprintf(q, sizeof q, "%g", quality);
        const long expected = long(std::trunc((full - base) * quality + base));
        ToolRun run = Run(QF_SAMPLE_PATH, glb, {"--quality", q});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Faces(run), expected) << run.out;
        EXPECT_NE(run.out.find("wrote " + glb + ": " + std::to_string(objects) + " objects"), std::string::npos)
            << run.out;
        const std::string textureCount = std::to_string(textures) + (textures == 1 ? " texture\n" : " textures\n");
        EXPECT_NE(run.out.find(", " + textureCount), std::string::npos) << run.out;
        // The OBJ holds the same faces.
        const std::string obj = Path("q.obj");
        ASSERT_EQ(Run(QF_SAMPLE_PATH, obj, {"--quality", q}).status, 0);
        EXPECT_EQ(long(CountLines(obj, "f ")), expected);
    }
}

TEST_F(Convert, EveryFormatWritesItsFilesAndNothingElse) {
    MakeOutDir();
    struct Case {
        const char* out;
        std::vector<std::string> files;
    };
    // The lists stand in the byte order Entries() sorts by: '.' comes before '_', so s.obj
    // precedes s_0.png. The two glTF forms keep everything in one file, while OBJ and PLY put the
    // texture beside them.
    const Case cases[] = {
        {"s.glb", {"s.glb"}},
        {"s.gltf", {"s.gltf"}},
        {"s.obj", {"s.mtl", "s.obj", "s_0.png"}},
        {"s.ply", {"s.ply", "s_0.png"}},
    };
    for (const Case& c : cases) {
        // The star stands outside the quotes so that the shell expands it. The folder itself stays
        // for the next case, and -f accepts that it is still empty in the first round.
        ASSERT_EQ(std::system(("rm -rf '" + OutDir() + "'/*").c_str()), 0);
        ToolRun run = Run(QF_SAMPLE_PATH, Path(c.out), {"--no-autoscale"});
        EXPECT_EQ(run.status, 0) << c.out << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.out;
        EXPECT_EQ(Entries(OutDir()), c.files) << c.out;
    }
    // The text form goes to the validated folder too.
    const std::string gltf = std::string(QF_GLTF_OUT_DIR) + "/convert_sample.gltf";
    EXPECT_EQ(Run(QF_SAMPLE_PATH, gltf).status, 0);
}

TEST_F(Convert, SlowHttpDownloadGivesTheSameSceneAsTheFile) {
    MakeOutDir();
    ASSERT_EQ(Run(QF_SAMPLE_PATH, Path("local.glb")).status, 0);
    SlowHttpServer server;
    SlowHttpResponse response;
    response.body = Bytes(ReadWhole(QF_SAMPLE_PATH));
    // About a hundred pieces of an odd size, so that slices cut tags anywhere.
    response.pieceSize = response.body.size() / 100 | 1;
    response.delayMs = 3;
    server.Serve("/sample.vex", response);
    // Without a Content-Length header the client does not learn the size in advance, so the second
    // address covers a download of unknown total.
    response.sendContentLength = false;
    server.Serve("/unsized.vex", response);
    for (const char* path : {"/sample.vex", "/unsized.vex"}) {
        ToolRun run = Run(server.Url(path), Path("remote.glb"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");  // no progress line when stderr is no terminal
        // Comparing bytes works only while the output is deterministic and holds neither the
        // source address nor a time.
        EXPECT_EQ(ReadWhole(Path("remote.glb")), ReadWhole(Path("local.glb"))) << path;
    }
    // A file URL reads the same file.
    ToolRun run = Run(std::string("file://") + QF_SAMPLE_PATH, Path("file.glb"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(Path("file.glb")), ReadWhole(Path("local.glb")));
}

TEST_F(Convert, FailingSourcesGiveOneLineAndNoOutput) {
    MakeOutDir();
    SlowHttpServer server;
    SlowHttpResponse cut;
    cut.body = Bytes(ReadWhole(QF_SAMPLE_PATH));
    // The half that arrives begins like a valid scene, yet the tool must report the broken
    // download instead of converting what it has.
    cut.cutAfter = cut.body.size() / 2;
    server.Serve("/cut.vex", cut);
    SlowHttpResponse failing;
    failing.status = 500;
    server.Serve("/failing.vex", failing);
    const std::string garbage = temp_.path() + "/garbage.bin";
    vex::fixtures::WriteWhole(garbage, Bytes(std::string(4000, 'x')));
    const std::string empty = temp_.path() + "/empty.vex";
    vex::fixtures::WriteWhole(empty, {});

    struct Case {
        std::string source;
        std::string text;
    };
    const Case cases[] = {
        {server.Url("/missing.vex"), "cannot download " + server.Url("/missing.vex") + ": the server has no such file"},
        {server.Url("/failing.vex"), "cannot download"},
        {server.Url("/cut.vex"), "cannot download " + server.Url("/cut.vex") + ": the download failed"},
        {"http://127.0.0.1:1/scene.vex", "cannot connect"},
        {"ftp://127.0.0.1/scene.vex", "only http, https and file URLs are supported"},
        {temp_.path() + "/nothing.vex", "cannot open " + temp_.path() + "/nothing.vex"},
        {garbage, garbage + " is not a scene file"},
        {empty, empty + " is empty"},
    };
    for (const Case& c : cases) {
        // Names the source in a failure report, which would otherwise point only at the shared
        // lines of ExpectFailure().
        SCOPED_TRACE(c.source);
        // Nothing empties the folder between cases, so a file left by one source fails the later
        // cases too.
        ExpectFailure(Run(c.source, Path("s.glb")), c.text);
    }
}

TEST_F(Convert, UnwritableOutputAndBadArgumentsFail) {
    MakeOutDir();
    // Entries() lists folders as well, so this also shows that the tool does not create the
    // missing parents.
    ExpectFailure(Run(QF_SAMPLE_PATH, OutDir() + "/no/such/dir/s.glb"), "cannot write " + OutDir() + "/no/such/dir/s.glb");
    // These go through Tool() because Run() always supplies a source and an output. In turn they
    // lack the output, lack the source, name an unknown format, give a quality that is no number,
    // and use an unknown option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", QF_SAMPLE_PATH}, {"convert", "-o", Path("s.glb")},
          {"convert", QF_SAMPLE_PATH, "-o", Path("s.fbx")}, {"convert", QF_SAMPLE_PATH, "-o", Path("s.glb"), "--quality", "x"},
          {"convert", QF_SAMPLE_PATH, "-o", Path("s.glb"), "--bogus"}}) {
        ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("usage: quillframe convert"), std::string::npos) << run.err;
    }
    EXPECT_EQ(Entries(OutDir()), std::vector<std::string>{});
}

TEST_F(Convert, RegisterAndUnregisterChangeTheRegistryFile) {
    const std::string registry = temp_.path() + "/registry";
    ToolRun reg = Tool({"register", "--registry", registry});
    ASSERT_EQ(reg.status, 0) << reg.err;
    EXPECT_NE(reg.out.find(registry), std::string::npos) << reg.out;
    const std::string registered = ReadWhole(registry);
    for (const char* key : {"DX3DTransform.Tarnwick.Quillframe.1", "DXPropPage.Tarnwick.Quillframe", "InprocServer32",
                            "libquillframe-dxt.so"})
        EXPECT_NE(registered.find(key), std::string::npos) << key;
    ToolRun unreg = Tool({"unregister", "--registry", registry});
    ASSERT_EQ(unreg.status, 0) << unreg.err;
    const std::string left = ReadWhole(registry);
    // The first key is searched without its ".1", so the one search covers both the versioned and
    // the plain name.
    for (const char* key : {"DX3DTransform.Tarnwick.Quillframe", "DXPropPage.Tarnwick.Quillframe", "InprocServer32"})
        EXPECT_EQ(left.find(key), std::string::npos) << key;
    // A module that does not exist counts as failed work, status 1, not as a usage error, status
    // 2.
    EXPECT_EQ(Tool({"register", "--module", temp_.path() + "/none.so"}).status, 1);
}

}  // namespace
