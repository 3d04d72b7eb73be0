// Cost of the plugin's run per block, at host block sizes from 1 to 4096,
// through the built module as a host calls it (the module's load-time
// flush-to-zero set-up applies to this thread, which loads it); and the
// cost of silence once a signal has died away, on a thread with
// flush-to-zero and on one without it, as PipeWire 0.3.65 runs the plugin.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "built_module.hpp"
#include "flush_to_zero.hpp"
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

// Blocks of silence once a second of noise and a tone has gone through
// (low +6 dB, the rest flat, as the PipeWire test sets it), against blocks
// of silence from an instance that never had a signal, interleaved in
// batches so that both meet the same machine. Args: block, and whether the
// thread flushes to zero; without it, as PipeWire 0.3.65 runs the plugin,
// the recursions' histories settle on subnormal values rather than on
// zero. Counters: tail_per_zero, the ratio of their times; ends_on, the
// last output sample of the silence; settled_s, when the output stopped
// changing, in seconds after the signal; from_ftz, the largest difference
// of the second after the signal from a flush-to-zero run's.
void silence_after_signal(benchmark::State& bench) {
    const auto n = static_cast<std::uint32_t>(bench.range(0));
    const bool flush = bench.range(1) != 0;
    auto signal = test::noise_and_tone(48000);
    signal.resize(2 * 48000, 0.0f);
    test::EqInstance fresh{test::built_module()}, after{test::built_module()}, flushed{test::built_module()};
    for (auto* eq : {&fresh, &after, &flushed}) eq->set(6.0f, 0.34653f, 0.34653f);
    const std::vector<float> reference = [&] {
        const test::FlushToZero mode(true);
        return flushed.process(signal, n);
    }();
    const test::FlushToZero mode(flush);
    const std::vector<float> tail = after.process(signal, n);
    std::size_t last_change = 0;
    for (std::size_t i = 1; i < tail.size(); ++i)
        if (!test::same_value(tail[i], tail[i - 1])) last_change = i;
    std::vector<float> in(n, 0.0f), out_fresh(n), out_after(n);
    fresh.run(in.data(), out_fresh.data(), n);  // connects the audio ports
    after.run(in.data(), out_after.data(), n);
    const LV2_Descriptor* d = after.descriptor();
    constexpr int batch = 16;
    using clock = std::chrono::steady_clock;
    clock::duration in_tail{}, in_zero{};
    for (auto _ : bench) {
        const auto t0 = clock::now();
        for (int i = 0; i < batch; ++i) d->run(after.handle(), n);
        const auto t1 = clock::now();
        for (int i = 0; i < batch; ++i) d->run(fresh.handle(), n);
        in_tail += t1 - t0;
        in_zero += clock::now() - t1;
        benchmark::ClobberMemory();
    }
    bench.counters["tail_per_zero"] = double(in_tail.count()) / double(in_zero.count());
    bench.counters["ends_on"] = double(out_after[n - 1]);
    bench.counters["settled_s"] = double(last_change) / 48000.0 - 1.0;
    bench.counters["from_ftz"] = double(test::worst_difference(tail, reference));
}

}  // namespace

BENCHMARK(run_block)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);
BENCHMARK(silence_after_signal)->ArgsProduct({{64, 512, 1024}, {0, 1}});
BENCHMARK_MAIN();
