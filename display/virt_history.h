// The refinement history interface a triangle container carries: moves the
// mesh between levels of detail by face count, vertex count or record
// position. The compressed mesh history (UMFHistory) is its implementation;
// other code recognises it by TypeTag().
#pragma once

#include <cstdint>

#include "runtime/array.h"

namespace vex {

class DuTriang;
struct DuFace;
struct DuVertex;

class VirtHistory {
public:
    explicit VirtHistory(DuTriang* mesh) : mesh_(mesh) {}
    VirtHistory(const VirtHistory&) = delete;
    VirtHistory& operator=(const VirtHistory&) = delete;

    virtual ~VirtHistory() = default;
    virtual int32_t BaseFaceCount() const = 0;
    virtual int32_t FaceCount() const = 0;
    virtual int32_t MaxFaceCount() const = 0;
    virtual void SetFaceCount(int32_t n) = 0;
    virtual int32_t BaseVertexCount() const = 0;
    virtual int32_t VertexCount() const = 0;
    virtual int32_t MaxVertexCount() const = 0;
    virtual void SetVertexCount(int32_t n) = 0;
    virtual int32_t Position() const = 0;
    virtual int32_t BasePosition() const { return 0; }
    virtual void SetPosition(int32_t n) = 0;
    virtual int32_t RecordCount() const = 0;
    virtual void Truncate() = 0;
    virtual void MakeBase() = 0;
    virtual uint32_t TypeTag() const = 0;
    virtual bool HasNormalData() const { return false; }
    // out receives every parked face, newest first (out is emptied first;
    // reserved for MaxFaceCount() - FaceCount() entries when faces are parked).
    virtual void CollectHiddenFaces(Array<DuFace*>& out) const;
    // Head of the parked face list (walk it with DuTriang::NextFace), or null.
    virtual DuFace* HiddenFaceList() const { return nullptr; }
    virtual void CollectHiddenVertices(Array<DuVertex*>& out) const;
    virtual DuVertex* HiddenVertexList() const { return nullptr; }

    DuTriang* mesh() const { return mesh_; }

protected:
    DuTriang* mesh_;
};

} // namespace vex
