#include "robustness/scene_reading.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <typeinfo>

#include "attributes/coord_plug.h"
#include "container/bbox_plug.h"
#include "container/group_plug.h"
#include "container/hist_file_reader.h"
#include "container/plug_factory.h"
#include "container/registry.h"
#include "container/vers_plug.h"
#include "display/du_trans.h"
#include "display/du_trans_coll.h"
#include "display/du_triang.h"
#include "display/virt_history.h"
#include "fixtures/bounded.h"
#include "fixtures/group_scene.h"
#include "fixtures/meshcore_fixture.h"
#include "fixtures/unit_digest.h"
#include "mesh/umf_plug.h"
#include "scene/hist_file.h"
#include "streams/bitstream.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"
#include "textures/jpeg_plug.h"
#include "textures/txm_plug.h"
#include "textures/txt_cache.h"
#include "textures/txt_load_manager.h"
#include "textures/vtxt_plug.h"

namespace vex {
namespace robustness {

namespace {

constexpr int32_t kByteBits = 8;
// A texture whose bytes have all arrived leaves the load manager after its
// next step; a few more are allowed for pictures with several scans.
constexpr int32_t kMaxDecodeSteps = 32;
// Qualities the face budget is distributed for, as the owner's quality
// property would move it.
constexpr double kQualities[] = {1.0, 0.0, 0.5, 0.25, 1.0};
constexpr const char* kJpegTagName = "jpeg";
// The owner's pipe starts this small and grows.
constexpr int32_t kPipeBytes = 1024;
// Frames come about this often while the bytes arrive.
constexpr auto kFramePause = std::chrono::microseconds(100);

std::string ErrorText(const ErrorX& error) {
    std::string text = error.where() ? std::string(error.where()) + ": " : std::string();
    return text + (error.what() ? error.what() : "(no text)");
}

// Runs call; returns "" or a description of what it raised, prefixed by stage.
template <class Call>
std::string Guarded(const char* stage, Call&& call) {
    try {
        call();
    } catch (const ErrorX& error) {
        return std::string(stage) + " raised ErrorX " + ErrorText(error);
    } catch (const std::exception& error) {
        return std::string(stage) + " raised " + typeid(error).name() + ": " + error.what();
    } catch (...) {
        return std::string(stage) + " raised a foreign exception";
    }
    return "";
}

// A mesh the reader accepted keeps its structure at every level: faces
// name existing vertices, and the fans are whole.
std::string CheckMesh(const DuTrans& unit) {
    const DuTriang* mesh = unit.triangulation.get();
    if (!mesh) return "";
    for (int32_t i = 0; i < mesh->faceCount(); ++i)
        for (int32_t k = 0; k < 3; ++k)
            if (mesh->Face(i)->v[k] < 0 || mesh->Face(i)->v[k] >= mesh->vertexCount())
                return "face " + std::to_string(i) + " names vertex " + std::to_string(mesh->Face(i)->v[k]);
    return fixtures::CheckFans(*mesh);
}

// The display side of a frame: the face budget for each quality, then
// bounds and normals of every unit. Returns the first broken mesh found.
std::string ShowUnits(DuTransColl& units) {
    (void)units.Bounds();
    int64_t base = units.BaseFaceTotal();
    int64_t max = units.MaxFaceTotal();
    for (double quality : kQualities) {
        int64_t target = base + static_cast<int64_t>(static_cast<double>(max - base) * quality);
        units.DistributeFaces(target, nullptr, true);
        for (DuTrans* unit : units.units) {
            unit->UpdateNormals(false);
            std::string broken = CheckMesh(*unit);
            if (!broken.empty()) return "accepted mesh at quality " + std::to_string(quality) + ": " + broken;
        }
    }
    for (DuTrans* unit : units.units) unit->ComputeBounds(true);
    return "";
}

// Each unit at its full detail, whatever level the display side left it at.
std::vector<std::string> DescribeUnits(const DuTransColl& units) {
    std::vector<std::string> texts;
    for (DuTrans* unit : units.units) {
        if (VirtHistory* history = unit->History()) unit->SetFaceCount(history->MaxFaceCount());
        texts.push_back(fixtures::DescribeUnit(*unit));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string ShowUnitsGuarded(DuTransColl& units) {
    std::string broken;
    std::string raised = Guarded("display side", [&] { broken = ShowUnits(units); });
    return raised.empty() ? broken : raised;
}

// The plugs a read left, walked as the streamed file collects them.
class TreeWalk {
public:
    TreeWalk(DuTransColl& units, RFTxtLoadManager& textures) : units_(units), textures_(textures) {}

    void Visit(RFIPlug* plug) {
        if (!plug) return;
        if (auto* root = dynamic_cast<RFIRootPlug*>(plug)) {
            Visit(root->nested.root.get());
        } else if (auto* group = dynamic_cast<RFIGroupBase*>(plug)) {
            Array<RFIPlug*> all;
            group->ListAllPlugs(all);
            for (RFIPlug* member : all) Visit(member);
        } else if (auto* mesh = dynamic_cast<RFIDuTransPlug*>(plug)) {
            if (DuTrans* unit = mesh->DetachOutput(true)) units_.Append(unit);
        } else if (auto* texture = dynamic_cast<RFIVtxtPlug*>(plug)) {
            textures_.Add(texture);
            ++textureCount;
        }
    }

    int32_t textureCount = 0;

private:
    DuTransColl& units_;
    RFTxtLoadManager& textures_;
};

// Everything one inline read needs; members go in reverse order, so the
// plug tree (in the reader) goes before the cache its textures live in.
struct InlineWorld {
    InlineWorld() {
        AddAttributeFactories(meshes);
        registry.Register(RFIGpPlug::kTagName, new RFIPlugFactoryTmpl<RFIGpPlug>());
        registry.Register(RFIVexPlug::kTagName, new RFIPlugFactoryTmpl<RFIVexPlug>());
        registry.Register(RFIQfxPlug::kTagName, new RFIPlugFactoryTmpl<RFIQfxPlug>());
        registry.Register(kJpegTagName, new RFIPlugFactoryTmpl<RFIJpegPlug>());
        registry.Register(RFIBBoxPlug::kTagName, new RFIPlugFactoryTmpl<RFIBBoxPlug>());
        registry.Register(RFITxmPlug::kTagName, new RFITxmPlugFactory(&access));
        registry.Register(RFIUMFPlug::kTagName, new RFIUMFPlugFactory(&access, &meshes));
        reader.signature1 = RFIVexPlug::kTagName;
        reader.signature2 = RFIQfxPlug::kTagName;
        reader.registry = &registry;
    }

    TxtCache cache;
    TxtCacheAccess access{&cache};
    RFIMeshFileBase meshes;
    PlugRegistry registry;
    RFIHistFileReader reader;
    RFTxtLoadManager textures;
    DuTransColl units;
};

std::string DecodeTextures(RFTxtLoadManager& textures) {
    for (int32_t step = 0; step < kMaxDecodeSteps && textures.Pending(); ++step) {
        std::string problem = Guarded("texture step", [&] { textures.Step(); });
        if (!problem.empty()) return problem;
    }
    return textures.Pending() ? "a texture still waits after every byte arrived" : "";
}

// One frame as the owner runs it: arriving units are shown as they stand
// while locked, finished ones join the collection.
void Frame(RFIHistFile& file, DuTransColl& units, int32_t& frameCount) {
    Array<DuTrans*> finished;
    Array<DuTrans*> arriving;
    file.BeginFrame(finished, &arriving);
    for (DuTrans* unit : arriving) {
        // The display side may move an arriving mesh's level while it holds
        // the lock; the reader's next records must still apply at the top.
        if (VirtHistory* history = unit->History()) unit->SetFaceCount(++frameCount % 2 ? history->BaseFaceCount() : history->FaceCount() / 2);
        unit->UpdateNormals(false);
        unit->ComputeBounds(false);
    }
    file.EndFrame();
    for (DuTrans* unit : finished) {
        units.Append(unit);
        unit->UpdateNormals(false);
    }
}

// Frames until the read has ended, then until no texture waits.
std::string RunFrames(RFIHistFile& file, DuTransColl& units) {
    int32_t frames = 0;
    std::string problem = Guarded("frame", [&] {
        while (!file.reader.done.signalled()) {
            Frame(file, units, frames);
            std::this_thread::sleep_for(kFramePause);
        }
        file.Join(false);
        for (int32_t step = 0; step < kMaxDecodeSteps; ++step) {
            Frame(file, units, frames);
            if (!file.HasPendingTextures()) break;
        }
    });
    if (problem.empty() && file.HasPendingTextures()) problem = "a texture still waits after every byte arrived";
    return problem;
}

} // namespace

ReadReport ReadStreamed(const Bytes& bytes, uint32_t seed, int32_t maxSlice, int64_t cancelAt) {
    ReadReport report;
    BytePipe pipe(kPipeBytes);
    PipeBitStream stream(&pipe, 0);
    RFIHistFile file(&stream);
    // The units go before the file: their textures live in its cache.
    DuTransColl units;
    report.problem = Guarded("StartParse", [&] { file.StartParse(true, false); });
    fixtures::PipeFeeder feeder(pipe, bytes, seed, maxSlice, cancelAt);
    if (report.problem.empty()) report.problem = RunFrames(file, units);
    if (!report.problem.empty()) pipe.Cancel();
    feeder.Join();
    report.errors = file.reader.Errors().count();
    report.errorTexts = fixtures::DescribeErrors(file.reader);
    report.lastErrorCode = file.reader.lastErrorCode;
    report.units = units.count();
    report.unitTexts = DescribeUnits(units);
    if (report.problem.empty()) report.problem = ShowUnitsGuarded(units);
    return report;
}

ReadReport ReadInline(const Bytes& bytes) {
    ReadReport report;
    // An exact copy: a read past the file's last byte is a heap overflow.
    Bytes exact(bytes);
    exact.shrink_to_fit();
    InlineWorld world;
    MemBitStream stream;
    stream.Attach(exact.data(), 0, static_cast<int32_t>(exact.size()) * kByteBits);
    report.problem = Guarded("RFIHistFileReader::Read", [&] { world.reader.Read(stream); });
    if (report.problem.empty() && !world.reader.done.signalled()) report.problem = "the read did not signal its end";
    report.errors = world.reader.Errors().count();
    report.errorTexts = fixtures::DescribeErrors(world.reader);
    report.lastErrorCode = world.reader.lastErrorCode;
    if (!report.problem.empty()) return report;

    TreeWalk walk(world.units, world.textures);
    walk.Visit(world.reader.root.get());
    report.units = world.units.count();
    report.unitTexts = DescribeUnits(world.units);
    report.textures = walk.textureCount;
    report.problem = ShowUnitsGuarded(world.units);
    if (report.problem.empty()) report.problem = DecodeTextures(world.textures);
    return report;
}

std::string Describe(const ReadReport& report) {
    std::string text = "units " + std::to_string(report.units) + ", textures " + std::to_string(report.textures) +
                       ", errors " + std::to_string(report.errors) + ", code " + std::to_string(report.lastErrorCode);
    if (!report.problem.empty()) text += ", problem: " + report.problem;
    return text;
}

} // namespace robustness
} // namespace vex
