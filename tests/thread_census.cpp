// Counts the threads a test program starts, so that the test command can
// check that every test which starts a thread carries the "threads" label
// (the ThreadSanitizer pass selects tests by that label). Linked into every
// test program of the plain build; sanitizer builds intercept thread
// creation themselves and leave this out.
//
// With QF_THREAD_CENSUS=forbid in the environment (ctest sets it for the
// tests without the label), a test that starts a thread ends the program
// with a failure that names it.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

std::atomic<long> threadsStarted{0};

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction RealCreate() {
    static CreateFunction real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

bool Forbidden() {
    const char* mode = std::getenv("QF_THREAD_CENSUS");
    return mode != nullptr && std::strcmp(mode, "forbid") == 0;
}

class ThreadCensus : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { before_ = threadsStarted.load(); }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        long started = threadsStarted.load() - before_;
        if (started == 0 || !Forbidden()) return;
        std::fprintf(stderr,
                     "thread census: %s.%s started %ld thread(s) but has no \"threads\" label; "
                     "add one of the thread markers of tests/CMakeLists.txt to its file\n",
                     info.test_suite_name(), info.name(), started);
        failed_ = true;
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (failed_) std::_Exit(EXIT_FAILURE);
    }

private:
    long before_ = 0;
    bool failed_ = false;
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadCensus);
    return true;
}();

} // namespace

// Every thread the program starts goes through here (std::thread included).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    threadsStarted.fetch_add(1);
    return RealCreate()(thread, attributes, start, argument);
}
