// The public reader (include/quillframe/quillframe.h) over the scene reader.
#include "quillframe/quillframe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "container/vers_plug.h"
#include "runtime/error_codes.h"
#include "scene/frame_snapshot.h"
#include "scene/scene_reader.h"
#include "textures/txt_cache.h"

namespace quillframe {

namespace {

#define QF_STRINGIFY2(x) #x
#define QF_STRINGIFY(x) QF_STRINGIFY2(x)
constexpr const char* kVersion = QF_STRINGIFY(QUILLFRAME_VERSION_MAJOR) "." QF_STRINGIFY(
    QUILLFRAME_VERSION_MINOR) "." QF_STRINGIFY(QUILLFRAME_VERSION_PATCH);

// A file is read and fed in pieces of this size.
constexpr size_t kReadPieceBytes = 1 << 16;
// Frames after the read that may still decode pictures: far more than any
// picture needs, so that nothing can keep a waiter waiting for ever.
constexpr int64_t kMaxDecodeFrames = 1000000;
constexpr const char* kStandardInput = "-";

constexpr bool SameText(const char* a, const char* b) { return *a == *b && (*a == '\0' || SameText(a + 1, b + 1)); }
static_assert(SameText(kVersion, QF_PROJECT_VERSION), "quillframe.h's version is the CMake project's");

#define QF_CHECK_CODE(name, value, text) \
    static_assert(static_cast<int32_t>(ErrorCode::name) == static_cast<int32_t>(vex::ErrorCode::name), #name);
QF_ERROR_LIST(QF_CHECK_CODE)
#undef QF_CHECK_CODE

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != stdin) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

const char* version() { return kVersion; }

const char* error_message(ErrorCode code) { return vex::ErrorText(static_cast<vex::ErrorCode>(code)); }

struct Reader::State {
    explicit State(const ReaderOptions& o) : options(o), scene(o.parse_thread) {}
    ~State() { Stop(); }

    // Ends the read: the pipe is cancelled and the parse thread joined.
    void Stop() {
        scene.Cancel();
        if (feeder.joinable()) feeder.join();
        scene.Join();
    }

    void AddProblem(Problem p) {
        std::lock_guard<std::mutex> guard(problemsLock);
        problems.push_back(std::move(p));
    }

    // The file's bytes into the scene reader, then its end.
    void FeedFile(std::FILE* f, const std::string& path) {
        std::vector<uint8_t> piece(kReadPieceBytes);
        for (;;) {
            size_t n = std::fread(piece.data(), 1, piece.size(), f);
            if (n > 0 && !scene.Feed(piece.data(), n)) break;
            if (n < piece.size()) break;
        }
        if (std::ferror(f)) {
            Problem p;
            p.code = ErrorCode::CannotReadFile;
            p.where = path;
            p.what = std::strerror(errno);
            AddProblem(std::move(p));
        }
        scene.Finish();
    }

    ReaderOptions options;
    vex::SceneReader scene;
    std::thread feeder;  // reads a file into the scene reader
    std::mutex problemsLock;
    std::vector<Problem> problems;  // of the reader itself (reading the file)
};

namespace {

std::shared_ptr<Reader::State> NewState(const ReaderOptions& options) {
    try {
        return std::make_shared<Reader::State>(options);
    } catch (const vex::RFINoThreadX&) {
        throw Error(ErrorCode::NoParseThread);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::OutOfMemory);
    } catch (const std::system_error&) {
        throw Error(ErrorCode::NoParseThread);
    }
}

FilePtr OpenInput(const std::string& path) {
    if (path == kStandardInput) return FilePtr(stdin);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw Error(ErrorCode::CannotOpenFile, path + ": " + std::strerror(errno));
    return FilePtr(f);
}

std::optional<Root> DescribeRoot(const vex::RFIFile& reader, bool ended) {
    vex::RefPtr<vex::RFIPlug> root = reader.SharedRoot();
    if (!root) return std::nullopt;
    Root out;
    out.name = root->Name();
    // The version record is the parse thread's until the read has ended.
    if (ended)
        if (auto* versioned = dynamic_cast<const vex::RFIVersPlug*>(root.get())) {
            out.version = versioned->version;
            out.flags = versioned->flags;
        }
    return out;
}

std::vector<Problem> DescribeProblems(const vex::RFIFile& reader) {
    std::vector<Problem> problems;
    for (const vex::ContainedError& error : reader.Errors()) problems.push_back(vex::MakeProblem(error.where, error.what));
    return problems;
}

// The file names no object: a mesh is named by its place in file order.
std::string MeshName(size_t index) { return "mesh " + std::to_string(index); }

// Every mesh in file order: a unit the frames detached is viewed in place,
// one still arriving is copied under its plug's lock.
void DescribeMeshes(const std::shared_ptr<Reader::State>& state, const FrameOptions& options, bool ended, Frame& frame) {
    vex::SceneReader& scene = state->scene;
    if (!scene.file.meshes) return;
    const vex::Array<vex::DuTrans*>& collected = scene.frames.units.units;
    for (const vex::SceneMeshRecorder::Entry& e : scene.file.meshes->InOrder(scene.tags.PlugsInTreeOrder())) {
        Mesh mesh;
        mesh.name = MeshName(frame.meshes.size());
        // Every recorded plug reads a "umf" tag; its own name is written by
        // the parse thread while it reads the tag's header, so it is not read here.
        mesh.tag = vex::RFIUMFPlug::kTagName;
        vex::MeshSnapshotOptions o;
        o.geometry = options.geometry;
        o.normals = options.normals;
        o.level = options.level;
        bool detached = e.unit && std::find(collected.begin(), collected.end(), e.unit) != collected.end();
        if (detached) {
            // A finished plug: nothing writes its table or its unit any more.
            // Its read may still have been cut, failed or cancelled.
            mesh.complete = e.plug->BodyComplete();
            mesh.attributes = vex::ListedAttributes(e.plug->plugTable());
            vex::DescribeUnit(*e.unit, o, mesh, frame.problems);
            mesh.storage = state;
        } else if (vex::DuTrans* unit = e.plug->LockOutput(false)) {
            // A unit outside any group is never detached: after the read it
            // is the reader's alone; before, the parse thread's history
            // moves on its own, so the frame takes a copy under the lock.
            mesh.complete = ended && e.plug->BodyComplete();
            mesh.attributes = vex::ListedAttributes(e.plug->plugTable());
            o.copy = !ended;
            if (!ended) o.level.reset();
            vex::DescribeUnit(*unit, o, mesh, frame.problems);
            if (ended) mesh.storage = state;
            e.plug->UnlockOutput();
        } else if (ended) {
            mesh.attributes = vex::ListedAttributes(e.plug->plugTable());
        }
        frame.meshes.push_back(std::move(mesh));
    }
}

void DescribeTextures(vex::SceneReader& scene, Frame& frame) {
    vex::RecordingHistFile& file = scene.file;
    if (!file.textureCache || !file.textures) return;
    // The parse threads' texture plugs keep off the cache meanwhile.
    if (file.accessor) file.accessor->Lock();
    frame.textures = vex::DescribeTextures(*file.textureCache, *file.textures);
    if (file.accessor) file.accessor->Unlock();
}

std::optional<std::array<float, 6>> DescribeBox(const vex::RFIHistFile& file) {
    vex::Box box;
    if (!file.GetBBox(box)) return std::nullopt;
    return std::array<float, 6>{box.minimum.x, box.minimum.y, box.minimum.z, box.maximum.x, box.maximum.y, box.maximum.z};
}

} // namespace

Reader::Reader(ReaderOptions options) : state_(NewState(options)) {}

Reader::Reader(std::shared_ptr<State> state) : state_(std::move(state)) {}

Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        if (state_) state_->Stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Reader::~Reader() {
    if (state_) state_->Stop();
}

Reader Reader::open_file(const std::string& path, ReaderOptions options) {
    FilePtr f = OpenInput(path);
    Reader reader(NewState(options));
    State& s = *reader.state_;
    if (!options.parse_thread) {
        s.FeedFile(f.get(), path);
        return reader;
    }
    try {
        s.feeder = std::thread([&s, path](FilePtr file) { s.FeedFile(file.get(), path); }, std::move(f));
    } catch (const std::system_error&) {
        throw Error(ErrorCode::NoParseThread, "no thread to read " + path);
    }
    return reader;
}

void Reader::feed(const void* data, size_t size) {
    State& s = *state_;
    if (s.feeder.joinable()) throw Error(ErrorCode::InvalidArgument, "feed() on a reader over a file");
    if (!s.scene.Feed(static_cast<const uint8_t*>(data), size)) throw Error(ErrorCode::FedAfterFinish);
}

void Reader::finish() {
    State& s = *state_;
    if (s.feeder.joinable()) return;  // the file's end finishes the read
    s.scene.Finish();
}

void Reader::cancel() {
    State& s = *state_;
    s.scene.Cancel();
    if (s.feeder.joinable()) s.feeder.join();
    s.scene.Join();
}

bool Reader::done() const {
    const State& s = *state_;
    if (s.scene.cancelled()) return !s.scene.file.reader.started || s.scene.ReadEnded();
    return s.scene.ReadEnded();
}

void Reader::wait() {
    State& s = *state_;
    if (s.feeder.joinable()) s.feeder.join();
    if (!s.scene.finished() && !s.scene.cancelled())
        throw Error(ErrorCode::InvalidArgument, "wait() on a reader whose bytes were not finished");
    s.scene.Join();
    s.scene.DecodePictures(kMaxDecodeFrames);
}

Frame Reader::frame(const FrameOptions& options) {
    State& s = *state_;
    vex::SceneReader& scene = s.scene;
    Frame frame;
    frame.bytes = scene.bytesFed();
    if (scene.frames.BeginFrame(nullptr)) scene.frames.EndFrame();
    bool ended = scene.ReadEnded();
    const vex::RFIHistFileReader& reader = scene.file.reader;
    frame.root = DescribeRoot(reader, ended);
    frame.problems = DescribeProblems(reader);
    frame.tags = scene.tags.Tree();
    DescribeMeshes(state_, options, ended, frame);
    frame.bounds = DescribeBox(scene.file);
    DescribeTextures(scene, frame);
    {
        std::lock_guard<std::mutex> guard(s.problemsLock);
        frame.problems.insert(frame.problems.end(), s.problems.begin(), s.problems.end());
    }
    if (ended) {
        frame.refusal_code = reader.lastErrorCode;
        frame.refused = !reader.root || reader.lastErrorCode != 0;
    }
    frame.complete = scene.frames.Complete();
    return frame;
}

int64_t Reader::set_quality(float quality) {
    vex::SceneReader& scene = state_->scene;
    if (!scene.ReadEnded()) throw Error(ErrorCode::NotComplete);
    scene.frames.BeginFrame(nullptr);
    return scene.frames.SetQuality(quality);
}

int64_t Reader::set_face_budget(int64_t faces) {
    vex::SceneReader& scene = state_->scene;
    if (!scene.ReadEnded()) throw Error(ErrorCode::NotComplete);
    scene.frames.BeginFrame(nullptr);
    return scene.frames.SetFaceBudget(faces);
}

uint64_t Reader::bytes_fed() const { return state_->scene.bytesFed(); }

}  // namespace quillframe
