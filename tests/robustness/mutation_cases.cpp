#include "robustness/mutation_cases.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <sys/resource.h>

#include "fixtures/watchdog.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QF_LEAK_CHECKS 1
#endif

namespace vex {
namespace robustness {

namespace {

// Cases between two leak checks: a leak is reported with the range it
// appeared in.
constexpr size_t kLeakCheckEvery = 500;
constexpr size_t kShownSlowest = 5;
// A read of a file of a few kilobytes has no reason to take more memory
// than this: more means a length from the file was trusted.
constexpr long kMaxCaseGrowthKB = 24 * 1024;
constexpr const char* kCaseVariable = "QF_ROBUST_CASE";

// The process's peak resident size so far.
long PeakKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool Selected(const MutationCase& c) {
    const char* only = std::getenv(kCaseVariable);
    return only == nullptr || c.base->name + " #" + std::to_string(c.number) == only;
}

std::string LeakCheck(const std::vector<MutationCase>& cases, size_t from, size_t to) {
#ifdef QF_LEAK_CHECKS
    if (__lsan_do_recoverable_leak_check() != 0)
        return "memory leaked by one of the cases from " + cases[from].Label() + " to " + cases[to - 1].Label();
#endif
    return "";
}

// The slowest cases, so that a mutation that makes the reader work hard
// shows up before it becomes a hang.
void PrintSlowest(const std::vector<MutationCase>& cases, std::vector<std::pair<double, size_t>>& times) {
    size_t n = std::min(times.size(), kShownSlowest);
    std::partial_sort(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n), times.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    double total = 0;
    for (const auto& t : times) total += t.first;
    std::printf("%zu cases in %.2f s; slowest:\n", times.size(), total);
    for (size_t k = 0; k < n; ++k) std::printf("  %8.2f ms  %s\n", times[k].first * 1e3, cases[times[k].second].Label().c_str());
}

} // namespace

std::string MutationCase::Label() const { return base->name + " #" + std::to_string(number) + ": " + mutation.Describe(); }

std::vector<MutationCase> AllCases(const MutationBudget& budget, int32_t every) {
    std::vector<MutationCase> cases;
    for (const BaseFile& base : BaseFiles()) {
        std::vector<Mutation> mutations = MakeMutations(base.bytes, kMutationSeed, budget);
        for (size_t i = 0; i < mutations.size(); i += static_cast<size_t>(every))
            cases.push_back(MutationCase{&base, static_cast<int32_t>(i), mutations[i]});
    }
    return cases;
}

std::vector<std::string> RunCases(const std::vector<MutationCase>& cases, double seconds,
                                  const std::function<ReadReport(const Bytes&, int32_t)>& read) {
    fixtures::Watchdog dog;
    std::vector<std::string> failures;
    size_t checkedUpTo = 0;
    std::vector<std::pair<double, size_t>> slowest;
    for (size_t i = 0; i < cases.size(); ++i) {
        const MutationCase& c = cases[i];
        if (!Selected(c)) continue;
        Bytes bytes = c.mutation.Apply(c.base->bytes);
        ReadReport report;
        long peakBefore = PeakKB();
        auto start = std::chrono::steady_clock::now();
        {
            fixtures::WatchedStep step(dog, c.Label(), seconds);
            report = read(bytes, c.number);
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slowest.emplace_back(elapsed, i);
        long growth = PeakKB() - peakBefore;
        if (report.problem.empty() && growth > kMaxCaseGrowthKB)
            report.problem = "the read took " + std::to_string(growth / 1024) + " MB more memory";
        if (!report.problem.empty()) failures.push_back(c.Label() + " -> " + Describe(report));
        if (std::getenv(kCaseVariable)) {
            std::printf("%s -> %s\n%s", c.Label().c_str(), Describe(report).c_str(), report.errorTexts.c_str());
            for (const std::string& unit : report.unitTexts) std::printf("  unit %s\n", unit.c_str());
        }
        if (i + 1 - checkedUpTo >= kLeakCheckEvery || i + 1 == cases.size()) {
            std::string leak = LeakCheck(cases, checkedUpTo, i + 1);
            if (!leak.empty()) failures.push_back(leak);
            checkedUpTo = i + 1;
        }
    }
    PrintSlowest(cases, slowest);
    return failures;
}

} // namespace robustness
} // namespace vex
