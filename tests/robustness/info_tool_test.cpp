// The built `quillframe info` on damaged scenes: every run must end with
// exit status 0 (read, contained errors allowed) or 1 (refused), and say
// nothing of a sanitizer. Runs go in parallel, each bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/tool_runner.h"
#include "robustness/mutation_cases.h"

extern char** environ;

namespace vex {
namespace robustness {
namespace {

// About three hundred files.
constexpr int32_t kEveryNthCase = 30;
constexpr size_t kParallelRuns = 8;
constexpr double kRunSeconds = 30;
constexpr auto kPollPause = std::chrono::milliseconds(1);
// A sanitizer's own exit status, apart from the tool's 0 and 1.
constexpr const char* kSanitizerExit = "exitcode=86";
// Options in turn: the tree, JSON, every mesh's geometry (newest and at a
// given level), and the file fed through the pipe in slices of a byte.
const std::vector<std::vector<std::string>> kOptionSets = {
    {}, {"--json"}, {"--geometry"}, {"--json", "--geometry", "--position", "3"}, {"--slice", "1"}};

// The environment with the sanitizers' exit status moved off 1.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("UBSAN_OPTIONS=", 0) != 0) env.push_back(entry);
    }
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* old = std::getenv(name);
        env.push_back(std::string(name) + "=" + (old ? std::string(old) + ":" : "") + kSanitizerExit);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct Run {
    std::string label;
    std::string errPath;
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;
};

class ToolRuns {
public:
    ToolRuns() : env_(ChildEnvironment()) {}
    bool ok() const { return dir_.ok(); }

    void Start(const MutationCase& c, size_t index) {
        std::string base = dir_.path() + "/" + std::to_string(index);
        fixtures::WriteWhole(base + ".scene", c.Apply());
        const std::vector<std::string>& options = kOptionSets[index % kOptionSets.size()];
        std::vector<std::string> args = {QF_TOOL_PATH, "info", base + ".scene"};
        args.insert(args.end(), options.begin(), options.end());
        Run run;
        run.label = c.Label();
        for (const std::string& o : options) run.label += " " + o;
        run.errPath = base + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(env_);
        run.start = std::chrono::steady_clock::now();
        if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            failures.push_back(run.label + ": cannot start the tool");
            run.pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (run.pid > 0) running_.push_back(run);
    }

    // Waits until fewer than `most` runs are going.
    void WaitBelow(size_t most) {
        while (running_.size() >= most && !running_.empty()) {
            for (size_t i = 0; i < running_.size();) {
                if (Poll(running_[i])) running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                else ++i;
            }
            if (running_.size() >= most) std::this_thread::sleep_for(kPollPause);
        }
    }

    std::vector<std::string> failures;
    int32_t read = 0;     // runs that ended with status 0
    int32_t refused = 0;  // and with status 1

private:
    // True once the run has ended (a run over its time is killed and fails).
    bool Poll(Run& run) {
        int status = 0;
        pid_t done = waitpid(run.pid, &status, WNOHANG);
        if (done == 0) {
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
            if (seconds < kRunSeconds) return false;
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            failures.push_back(run.label + ": the tool did not end in time");
            return true;
        }
        Check(run, status);
        return true;
    }

    void Check(const Run& run, int status) {
        std::string err = fixtures::ReadWhole(run.errPath);
        bool sanitizer = err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
        if (!WIFEXITED(status)) {
            failures.push_back(run.label + ": the tool died of signal " + std::to_string(WTERMSIG(status)) + "\n" + err);
        } else if (WEXITSTATUS(status) > 1 || sanitizer) {
            failures.push_back(run.label + ": exit status " + std::to_string(WEXITSTATUS(status)) + "\n" + err);
        } else if (WEXITSTATUS(status) == 1 && err.find("quillframe: cannot read") == std::string::npos) {
            failures.push_back(run.label + ": refused without a reason\n" + err);
        } else {
            ++(WEXITSTATUS(status) == 0 ? read : refused);
        }
    }

    fixtures::TempDir dir_{"qf-robust"};
    std::vector<std::string> env_;
    std::vector<Run> running_;
};

TEST(RobustTool, InfoEndsWithStatusZeroOrOneOnEveryMutation) {
    ToolRuns runs;
    ASSERT_TRUE(runs.ok());
    std::vector<MutationCase> cases = AllCases(MutationBudget(), kEveryNthCase);
    for (size_t i = 0; i < cases.size(); ++i) {
        runs.WaitBelow(kParallelRuns);
        runs.Start(cases[i], i);
    }
    runs.WaitBelow(1);
    for (const std::string& failure : runs.failures) ADD_FAILURE() << failure;
    EXPECT_GT(cases.size(), 200u);
    // Damage of every kind: files still read and files refused.
    EXPECT_GT(runs.read, 0);
    EXPECT_GT(runs.refused, 0);
}

} // namespace
} // namespace robustness
} // namespace vex
