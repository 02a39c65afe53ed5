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
// than this: more means a length from the file was trusted. (A picture
// whose header claims a larger size costs its decoder memory for that size,
// within the decoder's limit: a damaged size field of the scene's pictures
// costs up to about 35 MB.)
constexpr long kMaxCaseGrowthKB = 64 * 1024;
constexpr const char* kCaseVariable = "QF_ROBUST_CASE";

// The process's peak resident size so far.
long PeakKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool Selected(const MutationCase& c) {
    const char* only = std::getenv(kCaseVariable);
    return only == nullptr || c.Name() == only;
}

// A body with its bytes replaced; a change of size changes its bits by as
// many bytes.
writer::BitWriter Rebuilt(const writer::BitWriter& body, const Bytes& bytes) {
    int64_t bits = body.Tell() + 8 * (static_cast<int64_t>(bytes.size()) - static_cast<int64_t>(body.bytes().size()));
    bits = std::max<int64_t>(0, std::min<int64_t>(bits, 8 * static_cast<int64_t>(bytes.size())));
    writer::BitWriter rebuilt;
    rebuilt.AppendBits(bytes.data(), bits);
    return rebuilt;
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

std::string MutationCase::Name() const {
    std::string where = leaf < 0 ? base->name : "leaf " + std::to_string(leaf);
    return where + " #" + std::to_string(number);
}

std::string MutationCase::Label() const {
    std::string text = Name() + ": ";
    if (leaf >= 0) text += kLeafNames[static_cast<size_t>(leaf)] + ", ";
    return text + mutation.Describe();
}

Bytes MutationCase::Apply() const {
    if (leaf < 0) return mutation.Apply(base->bytes);
    SceneLeaves leaves = CleanLeaves();
    writer::BitWriter& body = leaves[static_cast<size_t>(leaf)].body;
    body = Rebuilt(body, mutation.Apply(body.bytes()));
    return RichScene(leaves, base->name.c_str());
}

MutationBudget LeafBudget() {
    MutationBudget budget;
    budget.singleFlips = 60;
    budget.multipleFlips = 20;
    budget.overwrites = 20;
    budget.truncations = 15;
    budget.duplicates = 10;
    budget.removals = 10;
    budget.packed = 16;
    budget.randomTails = 8;
    return budget;
}

std::vector<MutationCase> AllCases(const MutationBudget& budget, int32_t every) {
    std::vector<MutationCase> cases;
    auto add = [&](const BaseFile* base, int32_t leaf, const std::vector<Mutation>& mutations) {
        for (size_t i = 0; i < mutations.size(); i += static_cast<size_t>(every))
            cases.push_back(MutationCase{base, leaf, static_cast<int32_t>(i), mutations[i]});
    };
    for (const BaseFile& base : BaseFiles()) add(&base, -1, MakeMutations(base.bytes, kMutationSeed, budget));
    const BaseFile* vex = &BaseFiles().front();
    const SceneLeaves& leaves = CleanLeaves();
    for (size_t leaf = 0; leaf < leaves.size(); ++leaf)
        add(vex, static_cast<int32_t>(leaf),
            MakeMutations(leaves[leaf].body.bytes(), kMutationSeed + static_cast<uint32_t>(leaf), LeafBudget()));
    return cases;
}

std::vector<std::string> RunCases(const std::vector<MutationCase>& cases, double seconds,
                                  const std::function<ReadReport(const Bytes&, int32_t)>& read) {
    fixtures::Watchdog dog;
    std::vector<std::string> failures;
    size_t checkedUpTo = 0;
    bool leaked = false;
    std::vector<std::pair<double, size_t>> slowest;
    for (size_t i = 0; i < cases.size(); ++i) {
        const MutationCase& c = cases[i];
        if (!Selected(c)) continue;
        Bytes bytes = c.Apply();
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
        // Leaks stay reported by later checks: the first range is the one.
        if (!leaked && (i + 1 - checkedUpTo >= kLeakCheckEvery || i + 1 == cases.size())) {
            std::string leak = LeakCheck(cases, checkedUpTo, i + 1);
            leaked = !leak.empty();
            if (leaked) failures.push_back(leak);
            checkedUpTo = i + 1;
        }
    }
    PrintSlowest(cases, slowest);
    // A run that read nothing proves nothing: an empty list, or a
    // QF_ROBUST_CASE that names no case, fails.
    if (slowest.empty()) {
        const char* only = std::getenv(kCaseVariable);
        failures.push_back(only ? std::string("no case is named \"") + only + "\" (" + kCaseVariable + ")"
                                : std::string("no case was read"));
    }
    return failures;
}

} // namespace robustness
} // namespace vex
