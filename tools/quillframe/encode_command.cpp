/*
 * Turns model files into one progressive scene file from the command line. RunEncode has
 * ParseEncode fill the options, imports the inputs one after another into a shared object list and
 * a shared texture list, hands both to the scene writer and puts the finished bytes on disk with
 * WriteWhole. Object numbers are positions in that shared list, and the base face budgets,
 * progress callback and warnings all rely on them, so the list must not change once importing is
 * over.
 */
#include "encode_command.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "arguments.h"
#include "encode_import.h"
#include "exit_codes.h"
#include "runtime/errors.h"
#include "writer/pm_scene.h"

namespace quillframe {

namespace {

constexpr int32_t kMaxMplex = 2;
// Inputs below this many faces encode too fast for a progress bar.
constexpr size_t kProgressFaces = 50000;
constexpr int kBarWidth = 40;

// On success i is left on the value, so the caller's loop increment moves on to the next argument.
// On failure value may already hold the rejected number, so the options must not be used after a
// false.
bool IntOption(const std::vector<std::string>& args, size_t& i, int32_t lo, int32_t hi, int32_t& value,
               std::string& problem) {
    const std::string& name = args[i];
    if (i + 1 >= args.size() || !ParseInt32(args[i + 1], value) || value < lo || value > hi) {
        problem = name + " needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    ++i;
    return true;
}

// The bar on stderr, redrawn when the share moves a step.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    ~ProgressBar() {
        if (drawn_ >= 0) std::fprintf(stderr, "\n");
    }
    void Show(double share) {
        if (!shown_) return;
        // The bar counts whole steps out of 40, each worth 2.5 percent: a share of 0.65 fills 26
        // cells and prints 65%. Starting drawn_ at -1 lets a share of 0 draw the empty bar.
        int filled = static_cast<int>(std::clamp(share, 0.0, 1.0) * kBarWidth);
        if (filled == drawn_) return;
        drawn_ = filled;
        std::fprintf(stderr, "\rencoding [%-*s] %3d%%", kBarWidth, std::string(static_cast<size_t>(filled), '#').c_str(),
                     filled * 100 / kBarWidth);
        std::fflush(stderr);
    }

private:
    bool shown_;
    int drawn_ = -1;
};

// Writes bytes to a temporary file beside path, then renames it: a failed
// run leaves no partial output.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem) {
    // The temporary file sits in the target's directory because rename cannot cross file systems,
    // and the process id keeps two runs writing the same output apart.
    std::string temp = path + ".partial-" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        problem = "cannot write " + path;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes the buffered bytes, so a full disk may show up here first. It stands before
    // ok in the test so that the file is closed even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        problem = "cannot write " + path;
        return false;
    }
    return true;
}

// Shares a total base face budget out over the objects by their faces.
void ShareBaseFaces(const std::vector<vex::writer::PMSceneObject>& objects, int32_t total, std::vector<int32_t>& out) {
    // A total of 1000 over objects of 300 and 100 faces gives 750 and 250 before the minimum
    // applies. Fractions are cut off and small shares raised to kMinBaseFaces, so the sum can miss
    // the total in either direction.
    size_t faces = 0;
    for (const auto& o : objects) faces += o.mesh.faces.size();
    for (const auto& o : objects) {
        double share = faces ? double(o.mesh.faces.size()) / double(faces) : 0;
        out.push_back(std::max(vex::writer::kMinBaseFaces, static_cast<int32_t>(total * share)));
    }
}

int Fail(const std::string& problem) {
    std::fprintf(stderr, "quillframe encode: %s\n", problem.c_str());
    return kExitFailed;
}

} // namespace

// problem doubles as the result at the end, so it must come in empty. A repeated option other than
// -o overrides the earlier value, while plain arguments add up as inputs.
bool ParseEncode(const std::vector<std::string>& args, EncodeOptions& o, std::string& problem) {
    bool haveOutput = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o") {
            if (haveOutput || i + 1 >= args.size()) {
                problem = haveOutput ? "-o given twice" : "-o needs a file";
                return false;
            }
            o.output = args[++i];
            haveOutput = true;
        } else if (arg == "--base-faces") {
            if (!IntOption(args, i, vex::writer::kMinBaseFaces, INT32_MAX, o.baseFaces, problem)) return false;
        } else if (arg == "--bits") {
            if (!IntOption(args, i, 1, vex::writer::kMaxGridBits, o.bits, problem)) return false;
        } else if (arg == "--mplex") {
            if (!IntOption(args, i, 0, kMaxMplex, o.mplex, problem)) return false;
        } else if (arg == "--records-per-chunk") {
            if (!IntOption(args, i, 1, INT32_MAX, o.recordsPerChunk, problem)) return false;
        } else if (arg == "--normals") {
            if (i + 1 >= args.size() || (args[i + 1] != "angle" && args[i + 1] != "explicit")) {
                problem = "--normals needs angle or explicit";
                return false;
            }
            o.explicitNormals = args[++i] == "explicit";
        } else if (arg == "--no-normals") {
            o.normals = false;
        } else if (arg == "--x") {
            o.xWrapper = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            problem = "unknown option " + arg;
            return false;
        } else {
            o.inputs.push_back(arg);
        }
    }
    if (o.inputs.empty()) problem = "no INPUT";
    else if (!haveOutput) problem = "no -o OUT";
    return problem.empty();
}

int RunEncode(const std::vector<std::string>& args) {
    EncodeOptions o;
    std::string problem;
    if (!ParseEncode(args, o, problem)) {
        std::fprintf(stderr, "quillframe encode: %s\n%s\n", problem.c_str(), kEncodeUsage);
        return kExitUsage;
    }
    std::vector<vex::writer::PMSceneObject> objects;
    std::vector<vex::writer::PMTexture> textures;
    for (const std::string& input : o.inputs) {
        ImportedModel model;
        // Texture numbers run on across the inputs: after a first model with 3 textures the next
        // one starts at 3, so a number equals its position in the joined list.
        model.firstTexture = static_cast<int32_t>(textures.size());
        if (!ImportModel(input, model, problem)) return Fail(problem);
        for (auto& object : model.objects) objects.push_back(std::move(object));
        for (auto& texture : model.textures) textures.push_back(std::move(texture));
    }
    size_t faces = 0;
    std::vector<size_t> before;  // faces of the objects before each one
    for (const auto& object : objects) {
        before.push_back(faces);
        faces += object.mesh.faces.size();
    }

    ProgressBar bar(isatty(STDERR_FILENO) && faces >= kProgressFaces);
    vex::writer::PMSceneOptions options;
    options.mesh.bits = o.bits;
    options.mesh.recordsPerChunk = static_cast<uint32_t>(o.recordsPerChunk);
    // --no-normals wins over --normals, whichever comes first on the command line.
    options.normals = !o.normals            ? vex::writer::PMNormals::None
                      : o.explicitNormals ? vex::writer::PMNormals::Explicit
                                          : vex::writer::PMNormals::Angle;
    options.mplex = static_cast<uint32_t>(o.mplex);
    options.xWrapper = o.xWrapper;
    if (o.baseFaces >= 0) ShareBaseFaces(objects, o.baseFaces, options.objectBaseFaces);
    // Weights objects by size: with 30000 and 70000 faces, object 1 half done gives (30000 +
    // 35000) / 100000 = 0.65. The divisor is not zero, because ImportModel fails on a model
    // without triangles.
    options.progress = [&](size_t object, double share) {
        bar.Show((double(before[object]) + share * double(objects[object].mesh.faces.size())) / double(faces));
    };
    std::vector<std::string> warnings;
    options.warn = [&](size_t object, const char* what) {
        warnings.push_back("object " + std::to_string(object) + " (" + objects[object].name + "): " + what);
    };
    std::vector<uint8_t> bytes;
    try {
        bytes = vex::writer::WriteProgressiveScene(objects, textures, options);
    } catch (const vex::ErrorX& e) {
        return Fail(std::string(e.where() ? std::string(e.where()) + ": " : std::string()) + (e.what() ? e.what() : "encoding failed"));
    }
    bar.Show(1.0);
    if (!WriteWhole(o.output, bytes, problem)) return Fail(problem);
    for (const std::string& w : warnings) std::fprintf(stderr, "quillframe encode: warning: %s\n", w.c_str());
    return kExitOk;
}

} // namespace quillframe
