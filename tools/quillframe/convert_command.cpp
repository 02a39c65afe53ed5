#include "convert_command.h"
#include "url_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "component/quillframe_dxt.h"
#include "dxt_module.h"
#include "exit_codes.h"
#include "export_gltf.h"
#include "export_obj.h"
#include "export_ply.h"
#include "export_scene.h"
#include "host_site.h"
#include "platform/oleauto.h"
#include "platform/ole_interfaces.h"

namespace quillframe {

namespace {

using namespace vex::platform;
using Clock = std::chrono::steady_clock;

// How long one pump waits for a notification when nothing needs executing;
// once the download has ended no notification comes, and the pump only
// paces the polls for the end of the read.
constexpr int32_t kPumpMilliseconds = 20;
constexpr int32_t kDrainPollMilliseconds = 2;
// Every execution rebuilds the whole output and holds the arriving meshes'
// locks meanwhile (the parse threads of the others wait while it waits for
// one that is decoding), and a host that only writes the final output sees
// nothing of the frames between. While data arrives, executions come at
// most once per interval, and at least this many times their own duration
// apart, so that they cost a bounded share of the conversion (they let
// pictures decode as their bytes come in). Once every byte is in, decoding
// is all that is left: the next execution waits for the end of the read.
constexpr auto kExecuteInterval = std::chrono::milliseconds(200);
// Measured from start to start: an execution of 20 ms is followed by the next after 200 ms, as 4 x
// 20 is below the interval, and one of 100 ms after 400 ms. Executing thus takes about a quarter
// of the time at most.
constexpr int kExecuteSpacing = 4;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// A double, so that the division keeps its fraction: 1536 bytes show as 1.5 KiB.
constexpr double kKiB = 1024.0;

std::string Lower(std::string text) {
    // The cast matters for bytes above 127, such as those of UTF-8 names: a negative char passed
    // to tolower is undefined.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Looks at the text after the last dot, in any case: "Scene.GLB" gives Glb. A dot in a folder name
// does no harm, since "out.d/scene" yields "d/scene", which matches nothing. The format is written
// only on a match.
bool FormatOf(const std::string& path, OutputFormat* format) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return false;
    const std::string ext = Lower(path.substr(dot + 1));
    if (ext == "gltf") *format = OutputFormat::Gltf;
    else if (ext == "glb") *format = OutputFormat::Glb;
    else if (ext == "obj") *format = OutputFormat::Obj;
    else if (ext == "ply") *format = OutputFormat::Ply;
    else return false;
    return true;
}

bool ParseFloat(const std::string& text, float* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(text.c_str(), &end);
    // Refuses a number that strtof could not represent, trailing text as in "0.5x", and the words
    // "inf" and "nan", which strtof accepts as numbers.
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

bool ParsePositive(const std::string& text, int* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The bounds also cover text without digits, for which strtol returns 0. The value is stored
    // only when all tests pass, so a refused one leaves the default in place.
    if (text.empty() || errno != 0 || *end != '\0' || parsed < 1 || parsed > 86400) return false;
    *value = int(parsed);
    return true;
}

// Returns false so that a caller can set the reason and leave in one statement.
bool Refuse(std::string* problem, const std::string& why) {
    *problem = why;
    return false;
}

// "scene.glb" gives ".", "/scene.glb" gives "/", and "out/scene.glb" gives "out". The root needs
// its own case because cutting at position 0 would leave an empty path.
std::string ParentDir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Problems found before anything is loaded: a missing source file, an
// output folder that cannot be written.
bool CheckPaths(const ConvertOptions& options, std::string* problem) {
    // A URL is not a path that access could test; its problems show up when the download is
    // started or in CheckRead.
    if (!IsUrl(options.source) && access(options.source.c_str(), R_OK) != 0) {
        *problem = "cannot open " + options.source + ": " + std::strerror(errno);
        return false;
    }
    const std::string dir = ParentDir(options.output);
    if (access(dir.c_str(), W_OK) != 0) {
        *problem = "cannot write " + options.output + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A one-line progress report on stderr, when it is a terminal.
class Progress {
public:
    Progress() : terminal_(isatty(STDERR_FILENO) != 0) {}
    // Run leaves by several returns; clearing the line here covers them all, so an error message
    // printed afterwards starts on a clean line.
    ~Progress() { Done(); }

    void Show(const vex::QuillframeStatus& s) {
        if (!terminal_) return;
        const Clock::time_point now = Clock::now();
        if (shown_ && now - last_ < kProgressInterval) return;
        last_ = now;
        shown_ = true;
        char expected[48] = "";
        if (s.bytesExpected) std::snprintf(expected, sizeof expected, " of %.1f KiB", s.bytesExpected / kKiB);
        // With every byte in, no output is built until the read ends: the
        // counts of the last one would stand still.
        char shown[64];
        if (s.download == vex::QuillframeDownload::Ended && !s.readEnded)
            std::snprintf(shown, sizeof shown, "decoding");
        else
            std::snprintf(shown, sizeof shown, "%u objects, %u faces", s.units, s.faces);
        std::fprintf(stderr, "\r\033[Kquillframe: %.1f KiB%s, %s", s.bytesReceived / kKiB, expected, shown);
        std::fflush(stderr);
    }

    void Done() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool terminal_;
    bool shown_ = false;
    Clock::time_point last_;
};

// One conversion's host side. The module is declared first so that it is
// unloaded after every object it made is released.
class ConvertHost {
public:
    ~ConvertHost() { ReleaseTransform(); }

    // Lets go of the transform and with it the decoded scene; the output
    // mesh builder (the host's own, as are its textures and materials)
    // stays for the export.
    void ReleaseTransform() {
        if (transform_) transform_->Setup(nullptr, 0, nullptr, 0, 0);
        if (withSite_) withSite_->SetSite(nullptr);
        status_.Reset();
        withSite_.Reset();
        transform_.Reset();
    }

    // The order matters: the module before the transform, the devices before the site made from
    // them, and the site and output before the source. On failure the object can simply be
    // destroyed, as the destructor tests what was created.
    bool Start(const ConvertOptions& options, std::string* problem) {
        if (!module_.Load(options.modulePath, problem)) return false;
        // The chain stops at the first failure, so d3drm_ is not used to make the mesh builder
        // unless it was created.
        if (FAILED(Direct3DRMCreate(d3drm_.ReleaseAndGetAddressOf())) ||
            FAILED(DirectDrawCreate(nullptr, directDraw_.ReleaseAndGetAddressOf(), nullptr)) ||
            FAILED(d3drm_->CreateMeshBuilder(output_.ReleaseAndGetAddressOf())) ||
            FAILED(CreateHostSite(directDraw_.Get(), d3drm_.Get(), site_.ReleaseAndGetAddressOf())))
            return Fail("cannot create the output devices", E_OUTOFMEMORY, problem);
        HRESULT hr = module_.CreateTransform(transform_.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return Fail("cannot create the transform", hr, problem);
        ComPtr<vex::IDXTQuillframe> properties;
        // hr is assigned inside the condition so that the message describes the query that failed.
        if (FAILED(hr = transform_.As(&withSite_)) || FAILED(hr = transform_.As(&properties)) ||
            FAILED(hr = transform_.As(&status_)))
            return Fail("the transform module answers too little", hr, problem);
        if (FAILED(hr = withSite_->SetSite(site_.Get()))) return Fail("the transform refused its site", hr, problem);
        IUnknown* outputs[] = {output_.Get()};
        if (FAILED(hr = transform_->Setup(nullptr, 0, outputs, 1, 0)))
            return Fail("the transform refused its output", hr, problem);
        properties->put_DXTquality(options.quality);
        properties->put_DXTAutoScale(options.autoScale ? VARIANT_TRUE : VARIANT_FALSE);
        ComBstr url(Utf8ToUtf16(options.source));
        // The source is set last, since this is the step that can begin the download: site,
        // output, quality and scaling are in place by then.
        if (FAILED(hr = properties->put_DXTurl(url.Get())))
            return Fail("cannot download " + options.source, hr, problem);
        return true;
    }

    // Pumps and executes until the scene is complete.
    bool Run(const ConvertOptions& options, std::string* problem) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
        Progress progress;
        bool built = false;
        ULONG builtId = 0;
        Clock::time_point nextExecute;
        for (;;) {
            const bool downloading = status.download != vex::QuillframeDownload::Ended;
            status_->PumpNotifications(downloading ? kPumpMilliseconds : kDrainPollMilliseconds, nullptr);
            status_->GetStatus(&status);
            progress.Show(status);
            ULONG id = 0;
            transform_->GetGenerationId(&id);
            const Clock::time_point now = Clock::now();
            // Once the read has ended the next execution shows the finished
            // meshes: it comes at once, whatever the spacing.
            const bool due = status.readEnded || (downloading && now >= nextExecute);
            if (!built || (id != builtId && due)) {
                const HRESULT hr = transform_->Execute(nullptr, nullptr, nullptr);
                if (FAILED(hr)) return Fail("the transform failed", hr, problem);
                built = true;
                builtId = id;
                const auto took = Clock::now() - now;
                nextExecute = now + std::max<Clock::duration>(kExecuteInterval, kExecuteSpacing * took);
                continue;
            }
            if (status.sceneComplete && id == builtId) return true;
            if (Clock::now() > deadline) {
                *problem = "timed out after " + std::to_string(options.timeoutSeconds) + " s reading " + options.source;
                return false;
            }
        }
    }

    IDirect3DRMMeshBuilder3* output() const { return output_.Get(); }
    // Keeps the last values Run read; CheckRead and the closing message use them after Run has
    // returned.
    vex::QuillframeStatus status{};

private:
    static bool Fail(const std::string& what, HRESULT hr, std::string* problem) {
        *problem = what + ": " + DescribeHresult(hr);
        return false;
    }

    DxtModule module_;
    ComPtr<IDirect3DRM3> d3drm_;
    ComPtr<IDirectDraw> directDraw_;
    ComPtr<IDirect3DRMMeshBuilder3> output_;
    ComPtr<IUnknown> site_;
    // One object seen through three interfaces, each pointer with its own reference, so all three
    // must be released before the transform can go away.
    ComPtr<vex::platform::IDXTransform> transform_;
    ComPtr<IObjectWithSite> withSite_;
    ComPtr<vex::IDXTQuillframeStatus> status_;
};

// What the finished read says about the source: an error when nothing
// usable came; a warning when a damaged scene was read up to the damage.
bool CheckRead(const ConvertOptions& options, const vex::QuillframeStatus& s, std::string* problem) {
    // The most basic cause is tested first, because a failed download may also leave zero bytes or
    // reader errors, and those messages would mislead.
    if (FAILED(s.downloadResult)) {
        *problem = "cannot download " + options.source + ": " + DescribeHresult(s.downloadResult);
        return false;
    }
    if (s.bytesReceived == 0) {
        *problem = options.source + " is empty";
        return false;
    }
    // Errors with no object at all mean there is nothing to convert. With 2 errors and 5 objects,
    // the same source gets the warning below and is converted.
    if (s.errorCount > 0 && s.units == 0) {
        *problem = options.source + " is not a scene file: " + s.firstError;
        return false;
    }
    if (s.errorCount > 0)
        std::fprintf(stderr, "quillframe: warning: %s is damaged, the scene stops where it is: %s\n",
                     options.source.c_str(), s.firstError);
    return true;
}

bool WriteOutput(const ExportScene& scene, const ConvertOptions& options, std::string* problem) {
    OutputFiles files;
    bool written = false;
    switch (options.format) {
    case OutputFormat::Gltf: written = ExportGltf(scene, options.output, false, &files, problem); break;
    case OutputFormat::Glb: written = ExportGltf(scene, options.output, true, &files, problem); break;
    case OutputFormat::Obj: written = ExportObj(scene, options.output, &files, problem); break;
    case OutputFormat::Ply: written = ExportPly(scene, options.output, &files, problem); break;
    }
    // Commit runs only after the exporter succeeded, so a failed export is not committed.
    return written && files.Commit(problem);
}

// Returns the exit status so that callers can report and leave in one statement.
int Failed(const std::string& problem) {
    std::fprintf(stderr, "quillframe: %s\n", problem.c_str());
    return kExitFailed;
}

}  // namespace

// Fills options while reading, so after a false return they may be partly set. Repeating -o or
// --quality is refused, while for --module and --timeout the last one wins.
bool ParseConvertArguments(const std::vector<std::string>& args, ConvertOptions* options, std::string* problem) {
    bool haveOutput = false, haveQuality = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "-o" || arg == "--output") {
            if (haveOutput || !hasValue) return Refuse(problem, "-o needs one OUT file");
            // The next word is taken even if it starts with "-", so "-o -x.glb" names a file.
            options->output = args[++i];
            haveOutput = true;
        } else if (arg == "--quality") {
            // hasValue is tested before args[i + 1] is read, and the index moves past the number
            // only once it was accepted.
            if (haveQuality || !hasValue || !ParseFloat(args[i + 1], &options->quality))
                return Refuse(problem, "--quality needs one number");
            haveQuality = true;
            ++i;
        } else if (arg == "--no-autoscale") {
            options->autoScale = false;
        } else if (arg == "--module") {
            if (!hasValue) return Refuse(problem, "--module needs a path");
            options->modulePath = args[++i];
        } else if (arg == "--timeout") {
            if (!hasValue || !ParsePositive(args[i + 1], &options->timeoutSeconds))
                return Refuse(problem, "--timeout needs a number of seconds from 1 to 86400");
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Refuse(problem, "unknown option " + arg);
        } else if (!options->source.empty()) {
            return Refuse(problem, "more than one SOURCE");
        } else {
            options->source = arg;
        }
    }
    if (options->source.empty()) return Refuse(problem, "missing SOURCE");
    if (!haveOutput) return Refuse(problem, "missing -o OUT");
    // Tested after the loop, when the output name is known wherever -o stood.
    if (!FormatOf(options->output, &options->format))
        return Refuse(problem, "OUT must end in .gltf, .glb, .obj or .ply");
    return true;
}

int RunConvert(const ConvertOptions& options) {
    std::string problem;
    if (!CheckPaths(options, &problem)) return Failed(problem);
    ConvertHost host;
    if (!host.Start(options, &problem) || !host.Run(options, &problem)) return Failed(problem);
    if (!CheckRead(options, host.status, &problem)) return Failed(problem);
    // The decoded scene is not needed past its output: the export's memory
    // comes on top of the output's only.
    host.ReleaseTransform();
    ExportScene scene;
    if (!CollectScene(host.output(), &scene, &problem) || !WriteOutput(scene, options, &problem))
        return Failed(problem);
    std::printf("wrote %s: %u objects, %zu meshes, %llu faces, %zu textures\n", options.output.c_str(),
                host.status.units, scene.parts.size(), static_cast<unsigned long long>(scene.FaceCount()),
                scene.images.size());
    return kExitOk;
}

int RunConvertCommand(const std::vector<std::string>& args) {
    ConvertOptions options;
    std::string problem;
    if (!ParseConvertArguments(args, &options, &problem)) {
        std::fprintf(stderr, "quillframe: %s\nusage: %s\n", problem.c_str(), kConvertUsage);
        return kExitUsage;
    }
    return RunConvert(options);
}

}  // namespace quillframe
