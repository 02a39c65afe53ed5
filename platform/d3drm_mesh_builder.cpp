/*
 * Stores meshes as flat arrays and hands out faces and sub-meshes as objects over them. A
 * top-level builder creates the vertex and normal lists, and its sub-meshes at every depth hold
 * the same lists by shared pointer, while faces, colours and look belong to each builder alone.
 * AddFaces and AddFacesIndexed both pass through AppendFaces, which measures the face data, makes
 * room once and then checks and writes the corners. A Face is a position in its builder plus the
 * generation it was taken in, and Empty advances that generation to end the faces handed out
 * before it.
 */
#include "platform/d3drm_mesh_builder.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "platform/com_object.h"

namespace vex {
namespace platform {

namespace {

// Starting colour of a builder's faces and of each new vertex.
constexpr D3DCOLOR kWhite = 0xFFFFFFFFu;
// ReserveSpace reserves at most this many entries per list up front; lists
// grow past it as data is added.
constexpr DWORD kMaxReserve = 1u << 24;
// AddFacesIndexed refuses calls that set a bit outside this mask.
constexpr DWORD kKnownAddFlags = D3DRMADDFACES_VERTICESONLY;

// The vertex and normal lists a top-level builder shares with its sub-meshes.
struct SharedLists {
    // The first three lists run in parallel: entry i of each describes vertex i, so they must have
    // equal lengths whenever a builder method returns. Normals are counted separately.
    std::vector<D3DVECTOR> vertices;
    std::vector<D3DRMTEXCOORD> texCoords;
    std::vector<D3DCOLOR> vertexColors;
    std::vector<D3DVECTOR> normals;

    void Clear() {
        vertices.clear();
        texCoords.clear();
        vertexColors.clear();
        normals.clear();
    }
    // Meant for counts no larger than the present ones. Shrinking a vector allocates nothing, so
    // this can run inside a bad_alloc handler, even when only some of the lists had grown.
    void Truncate(size_t vertexCount, size_t normalCount) {
        vertices.resize(vertexCount);
        texCoords.resize(vertexCount);
        vertexColors.resize(vertexCount);
        normals.resize(normalCount);
    }
};

// How the corners of face data map to the shared lists: index i of the data
// is list entry offset + i, valid below limit.
struct CornerMapping {
    bool withNormals;
    DWORD vertexOffset, vertexLimit;
    DWORD normalOffset, normalLimit;
};

class MeshBuilder;

// A handle to one face, holding no face data itself. It owns a reference to the builder, but the
// builder keeps none to it, so the two form no cycle. Two handles to the same face see each
// other's colour changes.
class Face : public ComObjectRoot, public IDirect3DRMFace2 {
public:
    Face(MeshBuilder* builder, DWORD index);

    void* GetInterface(REFIID iid) override { return FindInterface<InterfaceEntry<IDirect3DRMFace2>>(this, iid); }
    HRESULT SetColor(D3DCOLOR color) override;
    HRESULT SetColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue) override {
        return SetColor(D3DRMCreateColorRGB(red, green, blue));
    }
    D3DCOLOR GetColor() override;
    int GetVertexCount() override;

private:
    bool Alive() const;

    ComPtr<IDirect3DRMMeshBuilder3> owner_;  // keeps builder_ alive
    MeshBuilder* builder_;
    DWORD index_;
    // The builder's generation at creation; a later mismatch means the builder was emptied in
    // between.
    uint64_t generation_;
};

class MeshBuilder : public ComObjectRoot, public IDirect3DRMMeshBuilder3 {
public:
    // Sub-meshes receive their parent's lists and top = false. They get no pointer to the parent,
    // and the shared pointer keeps the lists alive if a sub-mesh outlives it.
    MeshBuilder(std::shared_ptr<SharedLists> lists, bool top) : lists_(std::move(lists)), top_(top) {}

    void* GetInterface(REFIID iid) override {
        return FindInterface<InterfaceEntry<IDirect3DRMMeshBuilder3>>(this, iid);
    }

    HRESULT Empty(DWORD flags) override {
        // Sub-meshes are emptied, not just dropped, because a caller may still hold one: its
        // corners would otherwise index into lists that are about to be cleared.
        for (auto& sub : subMeshes_) sub->Empty(0);
        subMeshes_.clear();
        // A sub-mesh must leave the lists alone, since its parent and siblings still index into
        // them.
        if (top_) lists_->Clear();
        // The leading 0 stays even without faces, because faceStarts_ always has one entry more
        // than there are faces.
        faceStarts_.assign(1, 0);
        corners_.clear();
        faceColors_.clear();
        ResetLook();
        // Without this step a handle to face 2 would come back to life, pointing at an unrelated
        // face, as soon as three new faces were added.
        ++generation_;
        return D3DRM_OK;
    }

    // Faces are held by the sub-meshes, whose shares are not known here, so
    // only the shared lists are reserved.
    HRESULT ReserveSpace(DWORD vertexCount, DWORD normalCount, DWORD faceCount) override {
        try {
            // The cap keeps an exaggerated count from forcing a huge allocation; a smaller
            // reservation costs only later regrowth.
            const size_t vertices = lists_->vertices.size() + std::min(vertexCount, kMaxReserve);
            lists_->vertices.reserve(vertices);
            lists_->texCoords.reserve(vertices);
            lists_->vertexColors.reserve(vertices);
            lists_->normals.reserve(lists_->normals.size() + std::min(normalCount, kMaxReserve));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return D3DRM_OK;
    }

    HRESULT AddFaces(DWORD vertexCount, const D3DVECTOR* vertices, DWORD normalCount, const D3DVECTOR* normals,
                     const DWORD* faceData, IDirect3DRMFaceArray** faceArray) override {
        if (faceArray) return E_NOTIMPL;
        if ((vertexCount && !vertices) || (normalCount && !normals)) return E_POINTER;
        SharedLists& lists = *lists_;
        const size_t oldVertices = lists.vertices.size(), oldNormals = lists.normals.size();
        // Keeps each list at 0xFFFFFFFF entries or fewer, so the highest index is 0xFFFFFFFE and
        // no real normal can be mistaken for D3DRM_NO_NORMAL. It also makes the DWORD casts of
        // list sizes lossless.
        if (oldVertices + vertexCount > D3DRM_NO_NORMAL || oldNormals + normalCount > D3DRM_NO_NORMAL)
            return D3DRMERR_BADVALUE;
        if (faceData) {
            // Indices in the data count from the arrays of this call. With 10 vertices already
            // stored and 4 passed in, index 3 is accepted and becomes 13, while index 4 is
            // refused.
            const CornerMapping mapping{normalCount > 0, DWORD(oldVertices), vertexCount, DWORD(oldNormals),
                                        normalCount};
            // Faces come before the vertices because their data can be refused: the return below
            // then leaves the shared lists as they were. The mapping already gives the places that
            // the new vertices and normals will take.
            const HRESULT hr = AppendFaces(faceData, mapping, nullptr, nullptr);
            if (FAILED(hr)) return hr;
        }
        const size_t oldFaces = faceColors_.size(), oldCorners = corners_.size();
        try {
            lists.vertices.insert(lists.vertices.end(), vertices, vertices + vertexCount);
            // Extends the parallel lists to the new vertex count; entries set earlier keep their
            // values.
            lists.texCoords.resize(lists.vertices.size(), D3DRMTEXCOORD{0, 0});
            lists.vertexColors.resize(lists.vertices.size(), kWhite);
            lists.normals.insert(lists.normals.end(), normals, normals + normalCount);
        } catch (const std::bad_alloc&) {
            lists.Truncate(oldVertices, oldNormals);
            TruncateFaces(oldFaces, oldCorners);
            return E_OUTOFMEMORY;
        }
        return D3DRM_OK;
    }

    HRESULT CreateSubMesh(IUnknown** subMesh) override {
        if (!subMesh) return E_POINTER;
        *subMesh = nullptr;
        auto* made = ComObject<MeshBuilder, false>::Create(nullptr, lists_, false);
        if (!made) return E_OUTOFMEMORY;
        ComPtr<IDirect3DRMMeshBuilder3> held(made);
        try {
            // The builder keeps its own reference, so the sub-mesh stays part of the mesh after
            // the caller releases the pointer it gets. If the push fails, held drops the new
            // object.
            subMeshes_.push_back(held);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(subMesh));
    }

    HRESULT AddFacesIndexed(DWORD flags, const DWORD* faceData, DWORD* indexFirst, DWORD* count) override {
        if (!faceData) return E_POINTER;
        if (flags & ~kKnownAddFlags) return D3DRMERR_BADVALUE;
        // Here indices address the shared lists directly, so the offsets are 0 and the limits are
        // the full list sizes. The vertices and normals must therefore be added first: with no
        // normals stored, each (vertex, normal) pair is refused.
        const CornerMapping mapping{!(flags & D3DRMADDFACES_VERTICESONLY), 0, DWORD(lists_->vertices.size()), 0,
                                    DWORD(lists_->normals.size())};
        return AppendFaces(faceData, mapping, indexFirst, count);
    }

    HRESULT SetTextureCoordinates(DWORD vertexIndex, D3DVALUE u, D3DVALUE v) override {
        // The lists are shared, so the index may name a vertex added through another builder of
        // the same mesh, and the change shows in all of them.
        if (vertexIndex >= lists_->vertices.size()) return D3DRMERR_BADVALUE;
        lists_->texCoords[vertexIndex] = {u, v};
        return D3DRM_OK;
    }

    HRESULT SetVertexColor(DWORD vertexIndex, D3DCOLOR color) override {
        if (vertexIndex >= lists_->vertices.size()) return D3DRMERR_BADVALUE;
        lists_->vertexColors[vertexIndex] = color;
        return D3DRM_OK;
    }

    HRESULT SetColorSource(D3DRMCOLORSOURCE source) override {
        // A DWORD-based enum can carry other values through a cast, so the value is checked rather
        // than assumed.
        if (source != D3DRMCOLOR_FROMFACE && source != D3DRMCOLOR_FROMVERTEX) return D3DRMERR_BADVALUE;
        colorSource_ = source;
        return D3DRM_OK;
    }

    HRESULT GetFace(DWORD index, IDirect3DRMFace2** face) override {
        if (!face) return E_POINTER;
        *face = nullptr;
        if (index >= faceColors_.size()) return D3DRMERR_BADVALUE;
        // Each call makes a new handle, so asking twice for one index gives two objects over the
        // same face.
        return ComObject<Face, false>::CreateInstance(nullptr, IDirect3DRMFace2::kIid,
                                                      reinterpret_cast<void**>(face), this, index);
    }

    HRESULT SetPerspective(BOOL perspective) override {
        perspective_ = perspective ? 1 : 0;
        return D3DRM_OK;
    }
    HRESULT SetTexture(IDirect3DRMTexture3* texture) override {
        texture_ = ComPtr<IDirect3DRMTexture3>(texture);
        return D3DRM_OK;
    }
    HRESULT SetTextureTopology(BOOL wrapU, BOOL wrapV) override {
        wrapU_ = wrapU ? 1 : 0;
        wrapV_ = wrapV ? 1 : 0;
        return D3DRM_OK;
    }
    HRESULT SetColor(D3DCOLOR color) override {
        // Remembered because AppendFaces gives this colour to faces added later; the fill covers
        // only those present now. Sub-meshes are not touched.
        color_ = color;
        std::fill(faceColors_.begin(), faceColors_.end(), color);
        return D3DRM_OK;
    }
    HRESULT SetColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue) override {
        return SetColor(D3DRMCreateColorRGB(red, green, blue));
    }
    HRESULT SetMaterial(IDirect3DRMMaterial2* material) override {
        material_ = ComPtr<IDirect3DRMMaterial2>(material);
        return D3DRM_OK;
    }

    DWORD GetVertexCount() override { return DWORD(lists_->vertices.size()); }
    DWORD GetFaceCount() override { return DWORD(faceColors_.size()); }
    D3DRMCOLORSOURCE GetColorSource() override { return colorSource_; }
    BOOL GetPerspective() override { return perspective_; }
    HRESULT GetTextureTopology(BOOL* wrapU, BOOL* wrapV) override {
        if (!wrapU || !wrapV) return E_POINTER;
        *wrapU = wrapU_;
        *wrapV = wrapV_;
        return D3DRM_OK;
    }
    HRESULT GetTexture(IDirect3DRMTexture3** texture) override { return Hand(texture_, texture); }
    HRESULT GetMaterial(IDirect3DRMMaterial2** material) override { return Hand(material_, material); }

    HRESULT GetSubMeshes(DWORD* count, IUnknown** subMeshes) override {
        if (!count) return E_POINTER;
        const DWORD have = DWORD(subMeshes_.size());
        if (!subMeshes) {
            *count = have;
            return D3DRM_OK;
        }
        // Reports the room needed along with the error: with 3 sub-meshes and room for 2, *count
        // becomes 3 and the array is not written, so the caller can retry.
        if (*count < have) {
            *count = have;
            return D3DRMERR_BADVALUE;
        }
        for (DWORD i = 0; i < have; ++i)
            subMeshes_[i]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&subMeshes[i]));
        *count = have;
        return D3DRM_OK;
    }

    // Hands out pointers into the live vectors without copying. Adding data may reallocate them,
    // so a view has to be fetched again after a change.
    HRESULT GetView(D3DRMMESHVIEW* view) override {
        if (!view) return E_POINTER;
        const SharedLists& lists = *lists_;
        view->vertexCount = DWORD(lists.vertices.size());
        view->vertices = lists.vertices.data();
        view->texCoords = lists.texCoords.data();
        view->vertexColors = lists.vertexColors.data();
        view->normalCount = DWORD(lists.normals.size());
        view->normals = lists.normals.data();
        view->faceCount = DWORD(faceColors_.size());
        view->faceStarts = faceStarts_.data();
        view->corners = corners_.data();
        view->faceColors = faceColors_.data();
        return D3DRM_OK;
    }

    // ---- For Face ----
    uint64_t Generation() const { return generation_; }
    bool HasFace(DWORD index) const { return index < faceColors_.size(); }
    // Neither this nor FaceCornerCount checks the index; Face calls Alive first.
    D3DCOLOR& FaceColor(DWORD index) { return faceColors_[index]; }
    // The extra last entry makes this work for the last face too: starts {0, 3, 7} give face 1 a
    // count of 7 - 3 = 4.
    DWORD FaceCornerCount(DWORD index) const { return faceStarts_[index + 1] - faceStarts_[index]; }

private:
    template <class T>
    static HRESULT Hand(const ComPtr<T>& held, T** out) {
        if (!out) return E_POINTER;
        *out = held.Get();
        if (*out) (*out)->AddRef();
        return D3DRM_OK;
    }

    // Must match the initial values of the look fields below, so that an emptied builder behaves
    // like a new one.
    void ResetLook() {
        colorSource_ = D3DRMCOLOR_FROMFACE;
        color_ = kWhite;
        texture_.Reset();
        material_.Reset();
        perspective_ = 0;
        wrapU_ = wrapV_ = 1;
    }

    // Brings the three face arrays back to matching sizes after a failed append. The counts must
    // not exceed the present ones, so that nothing is allocated.
    void TruncateFaces(size_t faceCount, size_t cornerCount) {
        faceStarts_.resize(faceCount + 1);
        corners_.resize(cornerCount);
        faceColors_.resize(faceCount);
    }

    // Checks the corner counts and finds how many faces and corners `data`
    // holds, so that room is made once; D3DRMERR_BADVALUE on a bad count.
    static HRESULT MeasureFaces(const DWORD* data, bool withNormals, size_t* faces, size_t* corners) {
        const size_t stride = withNormals ? 2 : 1;
        *faces = *corners = 0;
        // Steps over a count and its indices without reading the indices. A triangle with pairs
        // takes 1 + 3 * 2 = 7 entries, and 1 + 3 = 4 with vertices alone. The data has no length,
        // so the caller must close it with a 0 count.
        for (const DWORD* p = data; *p != 0; p += 1 + *p * stride) {
            // The upper bound also stops a wild count before it is used to step ahead.
            if (*p < 3 || *p > kMaxFaceCorners) return D3DRMERR_BADVALUE;
            ++*faces;
            *corners += *p;
        }
        return D3DRM_OK;
    }

    // Appends the faces of `data`, or nothing when an index is out of range.
    HRESULT AppendFaces(const DWORD* data, const CornerMapping& m, DWORD* indexFirst, DWORD* count) {
        size_t newFaces = 0, newCorners = 0;
        const HRESULT measured = MeasureFaces(data, m.withNormals, &newFaces, &newCorners);
        if (FAILED(measured)) return measured;
        const size_t oldFaces = faceColors_.size(), oldCorners = corners_.size();
        // Corner totals are stored as DWORDs in faceStarts_, so the sums must fit in one.
        if (oldFaces + newFaces >= D3DRM_NO_NORMAL || oldCorners + newCorners >= D3DRM_NO_NORMAL)
            return D3DRMERR_BADVALUE;
        try {
            // Any of these three may throw after others have grown; the handler cuts all of them
            // back to the old sizes.
            faceStarts_.resize(oldFaces + 1 + newFaces);
            faceColors_.resize(oldFaces + newFaces, color_);
            corners_.resize(oldCorners + newCorners);
        } catch (const std::bad_alloc&) {
            TruncateFaces(oldFaces, oldCorners);
            return E_OUTOFMEMORY;
        }
        // The counts were checked: write in place, one pass.
        D3DRMCORNER* corner = corners_.data() + oldCorners;
        // Skips the old last entry, which already marks where the first new face begins; each
        // entry written is the end of a face. Adding a 4-corner face to starts {0, 3} writes 3 + 4
        // = 7 and gives {0, 3, 7}.
        DWORD* start = faceStarts_.data() + oldFaces + 1;
        DWORD written = DWORD(oldCorners);
        const DWORD* p = data;
        // Follows the same layout as MeasureFaces, so it writes exactly the entries reserved; the
        // two must change together.
        while (const DWORD n = *p++) {
            for (DWORD k = 0; k < n; ++k) {
                const DWORD vertex = *p++;
                const DWORD normal = m.withNormals ? *p++ : D3DRM_NO_NORMAL;
                // Tested before the offset is added, so the sum cannot wrap: a valid index plus
                // its offset stays below the list limit that AddFaces enforces.
                if (vertex >= m.vertexLimit || (m.withNormals && normal >= m.normalLimit)) {
                    // Also removes the faces of this call that were already written, leaving the
                    // builder as it was before the append.
                    TruncateFaces(oldFaces, oldCorners);
                    return D3DRMERR_BADVALUE;
                }
                *corner++ = {vertex + m.vertexOffset, m.withNormals ? normal + m.normalOffset : normal};
            }
            written += n;
            *start++ = written;
        }
        // Written only on success. Data that starts with the 0 count adds nothing and reports the
        // present face count and 0.
        if (indexFirst) *indexFirst = DWORD(oldFaces);
        if (count) *count = DWORD(newFaces);
        return D3DRM_OK;
    }

    std::shared_ptr<SharedLists> lists_;
    const bool top_;
    std::vector<DWORD> faceStarts_ = {0};
    std::vector<D3DRMCORNER> corners_;
    std::vector<D3DCOLOR> faceColors_;
    std::vector<ComPtr<IDirect3DRMMeshBuilder3>> subMeshes_;
    // Counts calls to Empty; it must never be reset, or old Face handles could match again.
    uint64_t generation_ = 0;

    D3DRMCOLORSOURCE colorSource_ = D3DRMCOLOR_FROMFACE;
    D3DCOLOR color_ = kWhite;
    ComPtr<IDirect3DRMTexture3> texture_;
    ComPtr<IDirect3DRMMaterial2> material_;
    BOOL perspective_ = 0;
    BOOL wrapU_ = 1, wrapV_ = 1;
};

Face::Face(MeshBuilder* builder, DWORD index)
    : owner_(builder), builder_(builder), index_(index), generation_(builder->Generation()) {}

// The generation rejects handles from before an Empty, and the index test guards the array access
// itself.
bool Face::Alive() const { return builder_->Generation() == generation_ && builder_->HasFace(index_); }

HRESULT Face::SetColor(D3DCOLOR color) {
    if (!Alive()) return D3DRMERR_BADOBJECT;
    builder_->FaceColor(index_) = color;
    return D3DRM_OK;
}

D3DCOLOR Face::GetColor() { return Alive() ? builder_->FaceColor(index_) : 0; }

int Face::GetVertexCount() { return Alive() ? int(builder_->FaceCornerCount(index_)) : 0; }

}  // namespace

// Creates the fresh lists that a whole tree of sub-meshes will share, and marks the builder as the
// one allowed to clear them.
HRESULT CreateTopMeshBuilder(IDirect3DRMMeshBuilder3** meshBuilder) {
    if (!meshBuilder) return E_POINTER;
    *meshBuilder = nullptr;
    std::shared_ptr<SharedLists> lists;
    try {
        lists = std::make_shared<SharedLists>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return ComObject<MeshBuilder, false>::CreateInstance(nullptr, IDirect3DRMMeshBuilder3::kIid,
                                                         reinterpret_cast<void**>(meshBuilder), lists, true);
}

}  // namespace platform
}  // namespace vex
