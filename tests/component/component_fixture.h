// A host for the transform in tests: a site whose service provider hands
// out the transform factory (DirectDraw and Retained Mode), an output mesh
// builder, scene bytes fed as a download would deliver them, execution
// while the generation id moves, and a summary of the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/download_callback.h"
#include "component/dxt_quillframe.h"
#include "platform/com_object.h"
#include "platform/d3drm.h"
#include "platform/ddraw.h"
#include "platform/ole_interfaces.h"
#include "fixtures/watchdog.h"

namespace vex {
namespace component_test {

using Transform = platform::ComObject<CDXTQuillframe>;

// The devices a site hands out through the transform factory.
class TestFactory : public platform::ComObjectRoot, public platform::IDXTransformFactory {
public:
    void* GetInterface(const platform::IID& iid) override;
    platform::HRESULT QueryService(const platform::GUID& service, const platform::IID& iid, void** object) override;
    platform::ComPtr<platform::IDirectDraw> directDraw;
    platform::ComPtr<platform::IDirect3DRM3> d3drm;
};

// A browser's application object: only its presence matters.
class TestBrowser : public platform::ComObjectRoot, public platform::IWebBrowserApp {
public:
    void* GetInterface(const platform::IID& iid) override;
    platform::HRESULT GetTypeInfoCount(platform::UINT* count) override;
    platform::HRESULT GetTypeInfo(platform::UINT, platform::LCID, platform::ITypeInfo** info) override;
    platform::HRESULT GetIDsOfNames(const platform::IID&, platform::LPOLESTR*, platform::UINT, platform::LCID,
                                    platform::DISPID*) override;
    platform::HRESULT Invoke(platform::DISPID, const platform::IID&, platform::LCID, platform::WORD,
                             platform::DISPPARAMS*, platform::VARIANT*, platform::EXCEPINFO*,
                             platform::UINT*) override;
};

class TestSite : public platform::ComObjectRoot, public platform::IServiceProvider {
public:
    void* GetInterface(const platform::IID& iid) override;
    platform::HRESULT QueryService(const platform::GUID& service, const platform::IID& iid, void** object) override;
    platform::ComPtr<platform::IDXTransformFactory> factory;  // null: no devices
    bool browser = false;
};

struct HostOptions {
    bool site = true;
    bool devices = true;
    bool browser = false;
};

// What the output mesh builder holds.
struct OutputSummary {
    uint32_t subMeshes = 0;
    uint32_t vertices = 0;
    uint32_t normals = 0;
    uint32_t faces = 0;  // over all sub-meshes
    Box box;
};

class TransformHost {
public:
    explicit TransformHost(const HostOptions& options = HostOptions());
    ~TransformHost();

    Transform& t() { return *transform_.Get(); }
    platform::IDirect3DRMMeshBuilder3* output() { return output_.Get(); }
    platform::IDirect3DRM3* d3drm() { return d3drm_.Get(); }

    platform::ULONG Generation();
    // Executes when the generation id moved since the last call; true then.
    bool ExecuteIfChanged();
    // Starts a download the test feeds itself (no moniker).
    DownloadCallback* BeginMemoryDownload();
    // Feeds bytes in pieces of at most maxPiece (0: one piece), executing
    // after each piece when executeBetween is set, then ends the data.
    void FeedScene(const std::vector<uint8_t>& bytes, int32_t maxPiece, bool executeBetween, bool end = true);
    // Pumps and executes until the scene is complete (the read has ended and
    // the streamed file is gone) or the time is up; false on timeout.
    bool RunUntilComplete(double seconds);
    // The output after executing until complete: faces and vertices seen in
    // every execution on the way are appended to the trails when given.
    OutputSummary Summary();
    QuillframeStatus Status();

    std::vector<uint32_t> faceTrail;
    std::vector<uint32_t> subMeshTrail;

private:
    platform::ComPtr<Transform> transform_;
    platform::ComPtr<platform::IDirect3DRM3> d3drm_;
    platform::ComPtr<platform::IDirect3DRMMeshBuilder3> output_;
    platform::ULONG lastGeneration_ = 0;
};

// The sub-meshes of a mesh builder, in creation order, and its read-back view.
std::vector<platform::ComPtr<platform::IDirect3DRMMeshBuilder3>> SubMeshes(platform::IDirect3DRMMeshBuilder3* mesh);
platform::D3DRMMESHVIEW ViewOf(platform::IDirect3DRMMeshBuilder3* mesh);

// A test whose every wait is bounded: a hang ends the program with the
// test's name.
class WatchedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fixtures::Watchdog watchdog;
};

// Scene files from the writer, as bytes.
std::vector<uint8_t> MultiObjectSceneBytes();
// A description of the output: equal texts mean the same sub-meshes with
// the same faces (corners resolved), in whatever order the units came.
std::string DescribeOutput(platform::IDirect3DRMMeshBuilder3* mesh);

}  // namespace component_test
}  // namespace vex
