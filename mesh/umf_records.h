// Refinement records of a compressed mesh body, decoded from the record
// coders and applied to the mesh at once (see mesh/umf_record_apply.h).
#pragma once

#include "mesh/umf_compr_common.h"
#include "mesh/umf_record_info.h"
#include "streams/bitstream.h"

namespace vex {

class UMFIPlugs;
class UMFMeshBuilder;

// Decodes one record from bits with the reader's record coders, applies it,
// stores it in the builder's history (if any) and lets the plugs read its
// data. A record that fails leaves mesh, corners and history exactly at the
// previous record. The history is first moved to its newest record.
void DecodeRecord(BitStream& bits, UMFComprCommon& reader, UMFIPlugs& plugs, UMFMeshBuilder& builder,
                  UMFRecordInfo& info);

} // namespace vex
