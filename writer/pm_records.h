// Turns a simplification into a base mesh and refinement records: the
// collapses read backwards, each one the record that undoes it. The records
// are authored against a mesh of the reader's own kind, refined record by
// record, so every fan position is the one the reader will find: a simple
// split where the collapse's neighbourhood has the classic shape, a general
// record (a cut of V's fan, the deleted faces put back into the fans where
// they stood, candidates listed where V's ring lacks them) elsewhere.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/pm_simplify.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_record_writer.h"

namespace vex {
namespace writer {

struct PMRecords {
    UMFBaseMesh base;
    std::vector<UMFRecordSpec> records;
    // The input's vertex and face behind every vertex number and face index
    // the reader gives (vertices: base ones in input order, then one per
    // record; faces: in creation order).
    std::vector<int32_t> vertexOrder;
    std::vector<int32_t> faceOrder;
    int32_t simpleSplits = 0;
};

// Raises ErrorX when a collapse cannot be written as a record (the
// simplifier does not make such collapses). `mesh` is the mesh the
// simplifier saw; flipped (empty, or one flag per face) marks the faces it
// saw with the other orientation than the one the records must create.
// Fans follow the mesh the simplifier saw.
PMRecords BuildRecords(const PMMesh& mesh, const PMSimplification& s, const std::vector<uint8_t>& flipped = {});

} // namespace writer
} // namespace vex
