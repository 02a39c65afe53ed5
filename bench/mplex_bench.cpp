// Multiplexer schedules of groups with many sub-streams: the cost of a
// slice must not grow with the number of sub-streams.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "container/mplex.h"

namespace {

// A sub-stream of one slice.
class OneSliceContext : public vex::RFParContext {
public:
    double Progress() const override { return done ? 1.0 : 0.0; }
    int32_t Remaining() const override { return done ? 0 : 1; }
    bool done = false;
};

template <class Mplex>
void BM_ScheduleOneSliceSubStreams(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<OneSliceContext> contexts(n);
        Mplex mplex;
        for (OneSliceContext& c : contexts) mplex.AddContext(&c);
        while (!mplex.IsDone()) {
            static_cast<OneSliceContext*>(mplex.CurrentContext())->done = true;
            mplex.Advance();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK_TEMPLATE(BM_ScheduleOneSliceSubStreams, vex::RFMplexNonStretch)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_ScheduleOneSliceSubStreams, vex::RFMplexStretch2)->Arg(1000)->Arg(100000);

} // namespace
