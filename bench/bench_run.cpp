// Cost of the plugin's run per block, at host block sizes from 1 to 4096,
// through the built module as a host calls it (the module's load-time
// flush-to-zero set-up applies to this thread, which loads it).

#include <benchmark/benchmark.h>

#include <vector>

#include "built_module.hpp"
#include "signals.hpp"

namespace {

void run_block(benchmark::State& bench) {
    const auto n = static_cast<std::uint32_t>(bench.range(0));
    const std::vector<float> in = test::noise_and_tone(n);
    std::vector<float> out(n);
    test::EqInstance eq{test::built_module()};
    eq.set(6.0f, -9.0f, 3.0f);
    eq.run(in.data(), out.data(), n);  // connects the audio ports
    const LV2_Descriptor* d = eq.descriptor();
    for (auto _ : bench) {
        d->run(eq.handle(), n);
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
    bench.counters["ns/sample"] = benchmark::Counter(double(bench.iterations() * bench.range(0)),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(run_block)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);
BENCHMARK_MAIN();
