// Writer of material records, the mirror of attributes/material_reader.h.
#pragma once

#include "display/material_record.h"
#include "writer/bit_writer.h"

namespace vex {
namespace writer {

// flags 0 writes the empty record (only the 0x40 flag bits). Colours are
// written with 32 bits when the record has kColours32, else their low 24.
void WriteMaterial(BitWriter& out, const MaterialRecord& record);

} // namespace writer
} // namespace vex
