// Material records as the attribute plugs carry them (material groups and
// the overall material):
//   7 flag bits: 0x1 ambient, 0x2 diffuse, 0x4 specular, 0x8 emissive,
//                0x10 power, 0x20 colours of 32 bits (else 24), 0x40 empty
//   the colours the flags announce, in that order, each one ReadBits(w)
//   the power, 7 bits, when 0x10 is set
// An empty record (0x40) reads only its flag bits and has flags 0.
#pragma once

#include <cstdint>

#include "display/material_record.h"

namespace vex {

class BitStream;

constexpr int32_t kMaterialFlagBits = 7;
constexpr uint32_t kMaterialEmptyFlag = 0x40;
constexpr int32_t kMaterialPowerBits = 7;
constexpr int32_t kMaterialColourBits24 = 24;
constexpr int32_t kMaterialColourBits32 = 32;

// Fills record (all of it: what the flags leave out is zero).
void ReadMaterial(BitStream& bits, MaterialRecord& record);

} // namespace vex
