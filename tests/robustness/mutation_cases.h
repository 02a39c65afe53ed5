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

// A damaged file: a base file with a mutation, or (leaf at or above 0) the
// "vex" scene assembled from its leaves with that leaf's body mutated.
struct MutationCase {
    const BaseFile* base;
    int32_t leaf;    // -1: the mutation applies to the whole file
    int32_t number;  // within its base file or leaf
    Mutation mutation;
    // "vex #12" or "leaf 3 #12": the text QF_ROBUST_CASE selects it by.
    std::string Name() const;
    std::string Label() const;  // the name and the mutation
    Bytes Apply() const;
};

// Mutations of each leaf's body.
MutationBudget LeafBudget();

// Every case of every base file, then of every leaf; `every` keeps each
// n-th one only (for slower ways of reading).
std::vector<MutationCase> AllCases(const MutationBudget& budget, int32_t every = 1);

// Reads every case with read(bytes, case number) under a watchdog of `seconds` each and
// returns the labels and reports of the failing ones. The environment
// variable QF_ROBUST_CASE="vex #12" (or "leaf 3 #12") restricts the run to
// that case.
std::vector<std::string> RunCases(const std::vector<MutationCase>& cases, double seconds,
                                  const std::function<ReadReport(const Bytes&, int32_t)>& read);

} // namespace robustness
} // namespace vex
