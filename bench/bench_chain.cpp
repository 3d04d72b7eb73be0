// Cost of the signal chain per block, at typical host block sizes.

#include <benchmark/benchmark.h>

#include <vector>

#include "chain.hpp"

namespace {

void process_blocks(benchmark::State& bench) {
    const auto n = static_cast<std::uint32_t>(bench.range(0));
    std::vector<float> buffer(n, 0.25f);
    eq::ChainState state{};
    for (auto _ : bench) {
        // Controls are converted every block, as the plugin's run does.
        const eq::BlockControls controls = eq::block_controls(6.0f, -9.0f, 3.0f);
        eq::process_block(state, controls, buffer.data(), buffer.data(), n);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}

}  // namespace

BENCHMARK(process_blocks)->Arg(1)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK_MAIN();
