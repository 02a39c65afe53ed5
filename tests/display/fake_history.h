// A small refinement history for display tests: record r brings back the
// next `facesPerRecord` faces of the container (in index order), undoing a
// record parks them again, newest first, through the face records' next
// field, as the compressed mesh history parks its faces.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "display/du_triang.h"
#include "display/virt_history.h"

namespace qf_test {

class FakeHistory : public vex::VirtHistory {
public:
    static constexpr uint32_t kTypeTag = 0x66616B65;  // "fake"

    // The mesh holds every face already; the history takes it down to
    // baseFaces, so that records = (faces - baseFaces) / facesPerRecord.
    FakeHistory(vex::DuTriang* mesh, int32_t baseFaces, int32_t facesPerRecord)
        : VirtHistory(mesh), perRecord_(facesPerRecord), base_(baseFaces), max_(mesh->faceCount()) {
        assert((max_ - base_) % perRecord_ == 0);
        records_ = (max_ - base_) / perRecord_;
        position_ = records_;
        SetPosition(0);
    }

    int32_t BaseFaceCount() const override { return base_; }
    int32_t FaceCount() const override { return mesh_->faceCount(); }
    int32_t MaxFaceCount() const override { return max_; }
    void SetFaceCount(int32_t n) override {
        ++setFaceCountCalls;
        int32_t target = std::max(base_, std::min(n, max_));
        // Up to the first level at or above the target, or down to the
        // first at or below it.
        if (FaceCount() < target) {
            while (FaceCount() < target && position_ < records_) Redo();
        } else {
            while (FaceCount() > target && position_ > 0) Undo();
        }
    }
    int32_t BaseVertexCount() const override { return mesh_->vertexCount(); }
    int32_t VertexCount() const override { return mesh_->vertexCount(); }
    int32_t MaxVertexCount() const override { return mesh_->vertexCount(); }
    void SetVertexCount(int32_t) override {}
    int32_t Position() const override { return position_; }
    void SetPosition(int32_t n) override {
        int32_t target = std::max(0, std::min(n, records_));
        while (position_ < target) Redo();
        while (position_ > target) Undo();
    }
    int32_t RecordCount() const override { return records_; }
    void Truncate() override {}
    void MakeBase() override {}
    uint32_t TypeTag() const override { return kTypeTag; }
    bool HasNormalData() const override { return normalData; }
    vex::DuFace* HiddenFaceList() const override {
        return keepsParkedList && parked_ >= 0 ? mesh_->Face(parked_) : nullptr;
    }
    void CollectHiddenFaces(vex::Array<vex::DuFace*>& out) const override {
        out.SetCount(0);
        for (int32_t i = parked_; i >= 0; i = mesh_->Face(i)->next) out.Append(mesh_->Face(i));
    }

    bool normalData = false;
    // Off: behave like a history without a parked list (HiddenFaceList null).
    bool keepsParkedList = true;
    int32_t setFaceCountCalls = 0;

private:
    void Redo() {
        for (int32_t k = 0; k < perRecord_; ++k) {
            vex::DuFace* f = mesh_->Face(parked_);
            parked_ = f->next;
            mesh_->PushFace(f);
        }
        ++position_;
    }
    void Undo() {
        for (int32_t k = 0; k < perRecord_; ++k) {
            vex::DuFace* f = mesh_->PopFace();
            f->next = parked_;
            parked_ = f->index;
        }
        --position_;
    }

    int32_t perRecord_;
    int32_t base_;
    int32_t max_;
    int32_t records_ = 0;
    int32_t position_ = 0;
    int32_t parked_ = vex::kNoRecord;
};

} // namespace qf_test
