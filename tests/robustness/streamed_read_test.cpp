// Damaged scenes streamed the way the owner streams them: a byte pipe fed
// from another thread, the file parsed on its parse thread, multiplexed
// sub-streams on theirs, frames taking units while the bytes arrive.
#include <gtest/gtest.h>

#include "robustness/mutation_cases.h"

namespace vex {
namespace robustness {
namespace {

constexpr double kReadSeconds = 30;
// Every n-th case: each read here starts several threads.
constexpr int32_t kEveryNthCase = 9;
// Largest pipe writes, by case: from single bytes to the whole file.
constexpr int32_t kMaxSlices[] = {1, 7, 64, 700, 1 << 20};
constexpr size_t kShownFailures = 20;
// Every n-th read is cancelled part way.
constexpr uint32_t kCancelEvery = 5;

std::string Join(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& t : texts) text += "[" + t + "]";
    return text;
}

ReadReport Streamed(const Bytes& bytes, int32_t number) {
    uint32_t seed = static_cast<uint32_t>(number);
    int64_t cancelAt = seed % kCancelEvery == 0 ? static_cast<int64_t>(seed * 2654435761u % bytes.size()) : -1;
    return ReadStreamed(bytes, seed, kMaxSlices[seed % std::size(kMaxSlices)], cancelAt);
}

TEST(RobustPipeThread, CleanFormsReadCompletely) {
    for (const BaseFile& base : BaseFiles()) {
        for (int32_t maxSlice : kMaxSlices) {
            ReadReport report = ReadStreamed(base.bytes, 1, maxSlice);
            EXPECT_EQ(Describe(report), "units " + std::to_string(kSceneUnits) + ", textures 0, errors 0, code 0")
                << base.name << ", slices up to " << maxSlice << "\n" << report.errorTexts;
        }
    }
}

TEST(RobustPipeThread, EveryMutationEndsCleanly) {
    std::vector<std::string> failures = RunCases(AllCases(MutationBudget(), kEveryNthCase), kReadSeconds, Streamed);
    for (size_t i = 0; i < failures.size() && i < kShownFailures; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u) << "failing cases (QF_ROBUST_CASE=\"vex #N\" reruns one)";
}

// Streamed whole or read from memory, a damaged file gives the same units.
TEST(RobustPipeThread, StreamedAndInlineReadsAgree) {
    std::vector<std::string> failures = RunCases(AllCases(MutationBudget(), 2 * kEveryNthCase), kReadSeconds,
                                                 [](const Bytes& bytes, int32_t number) {
                                                     ReadReport inline_ = ReadInline(bytes);
                                                     ReadReport streamed = ReadStreamed(bytes, 1, 1 << 20);
                                                     if (streamed.problem.empty() && streamed.unitTexts != inline_.unitTexts)
                                                         streamed.problem = "units differ: streamed " + Join(streamed.unitTexts) +
                                                                            ", inline " + Join(inline_.unitTexts) + "; errors streamed:\n" +
                                                                            streamed.errorTexts + "inline:\n" + inline_.errorTexts;
                                                     return streamed;
                                                 });
    for (size_t i = 0; i < failures.size() && i < kShownFailures; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u);
}

} // namespace
} // namespace robustness
} // namespace vex
