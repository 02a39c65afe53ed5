// Damaged scenes read by the outermost reader from memory, on the calling
// thread, with every factory registered: each read must end, raise nothing,
// touch no byte outside the file and leak nothing, and what it produced
// must survive the display side.
#include <gtest/gtest.h>

#include "robustness/mutation_cases.h"

namespace vex {
namespace robustness {
namespace {

// A read of a few kilobytes takes milliseconds, even under sanitizers.
constexpr double kReadSeconds = 20;
constexpr size_t kShownFailures = 20;

void ExpectNoFailures(const std::vector<std::string>& failures) {
    for (size_t i = 0; i < failures.size() && i < kShownFailures; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u) << "failing cases (QF_ROBUST_CASE=\"vex #N\" reruns one)";
}

TEST(RobustInline, CleanFormsReadCompletely) {
    for (const BaseFile& base : BaseFiles()) {
        ReadReport report = ReadInline(base.bytes);
        EXPECT_EQ(Describe(report), "units " + std::to_string(kSceneUnits) + ", textures " +
                                        std::to_string(kSceneTextures) + ", errors 0, code 0")
            << base.name;
    }
}

TEST(RobustInline, EveryMutationEndsCleanly) {
    std::vector<MutationCase> cases = AllCases(MutationBudget());
    ExpectNoFailures(RunCases(cases, kReadSeconds, [](const Bytes& bytes, int32_t) { return ReadInline(bytes); }));
}

} // namespace
} // namespace robustness
} // namespace vex
