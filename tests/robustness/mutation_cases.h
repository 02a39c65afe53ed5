// The mutation cases of the robustness tests: every base file with its
// mutations, numbered, and the loop that reads each case under a watchdog
// and collects the failures with the text that reproduces them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "robustness/mutations.h"
#include "robustness/rich_scene.h"
#include "robustness/scene_reading.h"

namespace vex {
namespace robustness {

// The fixed seed of every mutation list.
constexpr uint32_t kMutationSeed = 0x5eed1234;

struct MutationCase {
    const BaseFile* base;
    int32_t number;  // within its base file
    Mutation mutation;
    std::string Label() const;  // "vex #12: flip bit 345"
};

// Every case of every base file; `every` keeps each n-th one only (for
// slower ways of reading).
std::vector<MutationCase> AllCases(const MutationBudget& budget, int32_t every = 1);

// Reads every case with read(bytes, case number) under a watchdog of `seconds` each and
// returns the labels and reports of the failing ones. The environment
// variable QF_ROBUST_CASE="vex #12" restricts the run to that case.
std::vector<std::string> RunCases(const std::vector<MutationCase>& cases, double seconds,
                                  const std::function<ReadReport(const Bytes&, int32_t)>& read);

} // namespace robustness
} // namespace vex
