/*
 * Plays the host around the transform: it supplies services, an output mesh builder and scene
 * bytes, and executes the transform when its generation id has moved. The transform asks the site
 * for a factory or browser and the factory for its device objects; each answers only for what the
 * host options put there. The site is set before Setup, and data then arrives through FeedScene or
 * through a download that RunUntilComplete pumps. Both can go through ExecuteIfChanged, which
 * keeps the last id and a trail of output counts. Summary and DescribeOutput turn the output into
 * values that tests can compare.
 */
#include "component_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "fixtures/scene_fixture.h"
#include "platform/dxtrans.h"

namespace vex {
namespace component_test {

using namespace platform;

void* TestFactory::GetInterface(REFIID iid) { return FindInterface<InterfaceEntry<IDXTransformFactory>>(this, iid); }

HRESULT TestFactory::QueryService(REFGUID service, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // A service is found only if its object was set; otherwise the answer is E_NOINTERFACE, just
    // as for an unknown service. QueryInterface adds the reference that the caller then owns.
    if (service == SID_SDirectDraw && directDraw) return directDraw->QueryInterface(iid, object);
    if (service == SID_SDirect3DRM && d3drm) return d3drm->QueryInterface(iid, object);
    return E_NOINTERFACE;
}

void* TestBrowser::GetInterface(REFIID iid) {
    // IDispatch is reached through IWebBrowserApp, which derives from it, so both ids lead to the
    // same object.
    return FindInterface<InterfaceEntry<IWebBrowserApp>, InterfaceEntry<IDispatch, IWebBrowserApp>>(this, iid);
}
// The automation methods are stubs: no type information is offered, and names and calls are
// refused. The out values that are cleared leave the caller nothing stale to use.
HRESULT TestBrowser::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}
HRESULT TestBrowser::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}
HRESULT TestBrowser::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT TestBrowser::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

void* TestSite::GetInterface(REFIID iid) { return FindInterface<InterfaceEntry<IServiceProvider>>(this, iid); }

HRESULT TestSite::QueryService(REFGUID service, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (service == SID_SDXTransformFactory && factory) return factory->QueryInterface(iid, object);
    if (service == SID_SWebBrowserApp && browser) {
        // Each query makes a new browser object. The local pointer lets go on return, so the
        // object lives on through the reference QueryInterface gave out, or ends here if the
        // interface is not supported.
        ComPtr<ComObject<TestBrowser>> app(ComObject<TestBrowser>::Create(nullptr));
        return app->QueryInterface(iid, object);
    }
    return E_NOINTERFACE;
}

TransformHost::TransformHost(const HostOptions& options) {
    transform_ = ComPtr<Transform>(Transform::Create(nullptr));
    // Failures are recorded with EXPECT because the ASSERT forms return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(Direct3DRMCreate(d3drm_.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(d3drm_->CreateMeshBuilder(output_.ReleaseAndGetAddressOf()), S_OK);
    if (options.site) {
        ComPtr<ComObject<TestSite>> site(ComObject<TestSite>::Create(nullptr));
        site->browser = options.browser;
        if (options.devices) {
            ComPtr<ComObject<TestFactory>> factory(ComObject<TestFactory>::Create(nullptr));
            EXPECT_EQ(DirectDrawCreate(nullptr, factory->directDraw.ReleaseAndGetAddressOf(), nullptr), S_OK);
            // The factory hands out the same Retained Mode object that made the output builder, so
            // the transform's objects and its output belong together.
            factory->d3drm = d3drm_;
            site->factory = ComPtr<IDXTransformFactory>(factory.Get());
        }
        // The local pointers end with this block; from then on the site lasts as long as the
        // transform holds it.
        EXPECT_EQ(transform_->SetSite(static_cast<IServiceProvider*>(site.Get())), S_OK);
    }
    IUnknown* out = output_.Get();
    // No inputs and one output: Setup takes an array, so the address of a single pointer serves as
    // an array of one.
    EXPECT_EQ(transform_->Setup(nullptr, 0, &out, 1, 0), S_OK);
}

TransformHost::~TransformHost() {
    // The transform goes first: it may hold the last count of the site.
    transform_.Reset();
}

ULONG TransformHost::Generation() {
    ULONG id = 0;
    EXPECT_EQ(transform_->GetGenerationId(&id), S_OK);
    return id;
}

bool TransformHost::ExecuteIfChanged() {
    const ULONG now = Generation();
    if (now == lastGeneration_) return false;
    EXPECT_EQ(transform_->Execute(nullptr, nullptr, nullptr), S_OK);
    // The id is read again because Execute may move it. Keeping the value from before would make
    // the next call take this run's own change for a new one.
    lastGeneration_ = Generation();
    // The trails get one entry for each real execution, so their length is also the number of
    // runs.
    faceTrail.push_back(Summary().faces);
    subMeshTrail.push_back(Summary().subMeshes);
    return true;
}

DownloadCallback* TransformHost::BeginMemoryDownload() {
    ComPtr<DownloadCallback> callback(ComObject<DownloadCallback>::Create(nullptr));
    // A running download is stopped before the new callback is installed, so the two do not feed
    // the transform together.
    transform_->StopDownload();
    callback->target = transform_.Get();
    callback->dataHandler = &CDXTQuillframe::OnData;
    // The transform now holds the callback, which keeps it alive after this function. The pointer
    // returned is only borrowed and must not be used once the download is replaced.
    transform_->download = callback;
    return callback.Get();
}

void TransformHost::FeedScene(const std::vector<uint8_t>& bytes, int32_t maxPiece, bool executeBetween, bool end) {
    DownloadCallback* callback = BeginMemoryDownload();
    size_t at = 0;
    while (at < bytes.size()) {
        // A maxPiece of zero or less hands over everything at once. With 10 bytes and a maxPiece
        // of 4 the pieces are 4, 4 and 2.
        size_t n = maxPiece > 0 ? std::min(bytes.size() - at, static_cast<size_t>(maxPiece)) : bytes.size() - at;
        transform_->OnData(callback, bytes.data() + at, static_cast<uint32_t>(n));
        at += n;
        if (executeBetween) ExecuteIfChanged();
    }
    // Without end the download stays open, which lets a test look at a scene that has only partly
    // arrived.
    if (end) transform_->OnDownloadStopped(callback, S_OK);
}

bool TransformHost::RunUntilComplete(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        uint32_t delivered = 0;
        transform_->PumpNotifications(5, &delivered);
        // Runs before the completeness check, so the last change has been executed into the output
        // when true is returned.
        ExecuteIfChanged();
        if (Status().sceneComplete) return true;
    }
    const QuillframeStatus s = Status();
    // Reports the transform's inner state, since a timeout alone would not tell a stalled download
    // from a build that never caught up.
    ADD_FAILURE() << "not complete: download " << static_cast<int>(s.download) << " file "
                  << (transform_->streamedFile.get() != nullptr) << " pipe " << (transform_->pipe.get() != nullptr)
                  << " built " << transform_->builtGenerationId << " now " << transform_->GenerationIdNow()
                  << " dirty " << transform_->dirty << " errors " << s.errorCount << " " << s.firstError;
    return false;
}

QuillframeStatus TransformHost::Status() {
    QuillframeStatus status;
    EXPECT_EQ(transform_->GetStatus(&status), S_OK);
    return status;
}

std::vector<ComPtr<IDirect3DRMMeshBuilder3>> SubMeshes(IDirect3DRMMeshBuilder3* mesh) {
    DWORD count = 0;
    // The first call asks only for the count, the second fills an array of that size.
    mesh->GetSubMeshes(&count, nullptr);
    std::vector<IUnknown*> raw(count, nullptr);
    std::vector<ComPtr<IDirect3DRMMeshBuilder3>> out;
    if (count == 0 || FAILED(mesh->GetSubMeshes(&count, raw.data()))) return out;
    for (IUnknown* unknown : raw) {
        // GetSubMeshes returns counted pointers. Adopt takes that count over without adding one,
        // so it is released at the end of each round.
        ComPtr<IUnknown> held = ComPtr<IUnknown>::Adopt(unknown);
        ComPtr<IDirect3DRMMeshBuilder3> sub;
        held.As(&sub);
        out.push_back(sub);
    }
    return out;
}

D3DRMMESHVIEW ViewOf(IDirect3DRMMeshBuilder3* mesh) {
    D3DRMMESHVIEW view{};
    EXPECT_EQ(mesh->GetView(&view), S_OK);
    return view;
}

// Generous: the sanitizer builds run these tests many times slower.
constexpr double kWatchSeconds = 180;

// The watchdog gets the running test's name, so a hang can be traced to it. A derived fixture with
// its own SetUp has to call this one or it runs unwatched.
void WatchedTest::SetUp() { watchdog.Arm(::testing::UnitTest::GetInstance()->current_test_info()->name(), kWatchSeconds); }
void WatchedTest::TearDown() { watchdog.Disarm(); }

OutputSummary TransformHost::Summary() {
    OutputSummary s;
    D3DRMMESHVIEW view{};
    output_->GetView(&view);
    s.vertices = view.vertexCount;
    s.normals = view.normalCount;
    for (DWORD i = 0; i < view.vertexCount; ++i) {
        const D3DVECTOR& p = view.vertices[i];
        Accumulate(s.box, Vector3{p.x, p.y, p.z});
    }
    // Faces are counted on the sub-meshes, while vertices and normals come from the output itself,
    // whose shared lists the sub-meshes' corners index.
    for (const auto& sub : SubMeshes(output_.Get())) {
        ++s.subMeshes;
        s.faces += sub->GetFaceCount();
    }
    return s;
}

std::vector<uint8_t> MultiObjectSceneBytes() { return scene_test::MultiObjectScene().TakeBytes(); }

std::string DescribeOutput(IDirect3DRMMeshBuilder3* mesh) {
    // Each sub-mesh by its look and its faces' corners resolved through the
    // shared lists, so that the order units reach the output in (which
    // follows the timing of the frames) does not matter.
    const D3DRMMESHVIEW shared = ViewOf(mesh);
    std::vector<std::string> subs;
    char line[256];
    for (const auto& sub : SubMeshes(mesh)) {
        const D3DRMMESHVIEW faces = ViewOf(sub.Get());
        ComPtr<IDirect3DRMTexture3> texture;
        sub->GetTexture(texture.ReleaseAndGetAddressOf());
        ComPtr<IDirect3DRMMaterial2> material;
        sub->GetMaterial(material.ReleaseAndGetAddressOf());
        std::snprintf(line, sizeof line, "sub faces %u source %u texture %d material %d\n", faces.faceCount,
                      static_cast<unsigned>(sub->GetColorSource()), texture ? 1 : 0, material ? 1 : 0);
        std::string text = line;
        for (DWORD f = 0; f < faces.faceCount; ++f) {
            std::snprintf(line, sizeof line, "f %08x", faces.faceColors[f]);
            text += line;
            // faceStarts has one entry more than there are faces. With starts 0, 3, 7 face 1 has
            // the corners 3 to 6.
            for (DWORD c = faces.faceStarts[f]; c < faces.faceStarts[f + 1]; ++c) {
                const DWORD v = faces.corners[c].vertex, n = faces.corners[c].normal;
                const D3DVECTOR& p = shared.vertices[v];
                // A normal index past the list is printed as zeros instead of being read out of
                // bounds.
                const D3DVECTOR normal = n < shared.normalCount ? shared.normals[n] : D3DVECTOR{0, 0, 0};
                // Nine significant digits tell any two different floats apart, so a match in the
                // text is a match in the values.
                std::snprintf(line, sizeof line, " (%.9g %.9g %.9g n %.9g %.9g %.9g uv %.9g %.9g c %08x)", p.x, p.y,
                              p.z, normal.x, normal.y, normal.z, shared.texCoords[v].u, shared.texCoords[v].v,
                              shared.vertexColors[v]);
                text += line;
            }
            text += "\n";
        }
        subs.push_back(text);
    }
    // Sorting removes only the order of the sub-meshes; the order of faces and corners inside each
    // one still counts.
    std::sort(subs.begin(), subs.end());
    // The totals also reveal vertices or normals that no corner refers to, which the face lines
    // would miss.
    std::string all = "vertices " + std::to_string(shared.vertexCount) + " normals " +
                      std::to_string(shared.normalCount) + "\n";
    for (const std::string& text : subs) all += text;
    return all;
}

}  // namespace component_test
}  // namespace vex
