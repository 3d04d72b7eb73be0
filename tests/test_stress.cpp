// Many instances at once on many threads, and one instance for a long time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "built_module.hpp"
#include "flush_to_zero.hpp"
#include "presets.hpp"
#include "signals.hpp"

namespace {

using test::EqInstance;

// What one instance is given: its own input, cut into blocks of its own
// sizes, with its controls for each block.
struct Plan {
    std::vector<float> in;
    std::vector<std::uint32_t> blocks;
    std::vector<std::array<float, 3>> controls;  // per block, in dB
};

// Instance `index`'s plan: the first ones hold a preset's values (as a host
// sets them from the preset) for the whole signal; the others take new
// gains anywhere in the range between blocks, at random. Block sizes from
// 1 to 600 take every way the loop has through a block.
Plan plan_for(int index) {
    Plan plan{test::noise_and_tone(192000, std::uint32_t(index + 1)), {}, {}};
    std::mt19937 random{std::uint32_t(index)};
    std::uniform_int_distribution<std::uint32_t> size(1, 600);
    std::uniform_real_distribution<float> gain(-24.0f, 24.0f);
    const auto gains = [&] { return std::array<float, 3>{gain(random), gain(random), gain(random)}; };
    const bool from_preset = std::size_t(index) < std::size(presets::ALL);
    const presets::Preset& preset = presets::ALL[from_preset ? index : 0];
    std::array<float, 3> controls = from_preset ? std::array{preset.low_db, preset.mid_db, preset.high_db} : gains();
    for (std::size_t left = plan.in.size(); left > 0; left -= plan.blocks.back()) {
        plan.blocks.push_back(std::min<std::uint32_t>(size(random), std::uint32_t(left)));
        if (!from_preset && random() % 3 == 0) controls = gains();
        plan.controls.push_back(controls);
    }
    return plan;
}

std::vector<float> run_plan(EqInstance& eq, const Plan& plan) {
    std::vector<float> out(plan.in.size());
    std::size_t at = 0;
    for (std::size_t b = 0; b < plan.blocks.size(); at += plan.blocks[b++]) {
        eq.controls = plan.controls[b];
        eq.run(plan.in.data() + at, out.data() + at, plan.blocks[b]);
    }
    return out;
}

// Instances share nothing: on 16 threads at once, each with its own input,
// block sizes and controls, each gives the output it gives alone, bit for
// bit. A block that read any other instance's state or taps would differ.
// The threads start together and each runs about 80 blocks. Each takes the
// floating-point environment the loading thread has, as a host gives its
// audio threads flush-to-zero.
TEST(Stress, InstancesWithTheirOwnSettingsOnManyThreadsMatchEachAlone) {
    constexpr int THREADS = 16;
    std::vector<Plan> plans;
    std::vector<std::vector<float>> alone;
    for (int t = 0; t < THREADS; ++t) {
        plans.push_back(plan_for(t));
        EqInstance eq(test::built_module());
        alone.push_back(run_plan(eq, plans.back()));
    }

    std::fenv_t loading_thread;
    std::fegetenv(&loading_thread);
    std::vector<std::vector<float>> outputs(THREADS);
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::fesetenv(&loading_thread);
            EqInstance eq(test::built_module());
            start.arrive_and_wait();
            outputs[t] = run_plan(eq, plans[t]);
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_TRUE(test::bit_identical(outputs[t], alone[t])) << "thread " << t;
}

// The largest output a fixed setting can give for input bounded by 1: the
// sum of the magnitudes of its impulse response, at the range's corners.
float largest_peak_gain() {
    float largest = 0.0f;
    for (float low : {-24.0f, 24.0f})
        for (float mid : {-24.0f, 0.0f, 24.0f})
            for (float high : {-24.0f, 24.0f}) {
                EqInstance eq(test::built_module());
                eq.set(low, mid, high);
                const auto h = eq.process(test::impulse(1 << 16), 4096);
                double sum = 0.0;
                for (float v : h) sum += std::fabs(v);
                largest = std::max(largest, float(sum));
            }
    return largest;
}

// 10^8 samples of full-scale noise with the controls jumping at random
// within their range every block, at random block sizes: the output stays
// finite and within the largest peak gain any fixed setting has. Then, with
// the input silent, the histories decay to exact zero (flush-to-zero, which
// the module set on this, the loading thread) and so does the output.
TEST(Stress, LongRunWithRandomControlsStaysBoundedAndDecaysToZero) {
    const float bound = largest_peak_gain();
    std::mt19937 random(20261220);
    std::uniform_real_distribution<float> gain(-24.0f, 24.0f), sample(-1.0f, 1.0f);
    std::uniform_int_distribution<std::uint32_t> block_size(1, 4096);
    std::vector<float> noise(1 << 16);
    for (float& v : noise) v = sample(random);

    EqInstance eq(test::built_module());
    std::vector<float> out(4096);
    float largest = 0.0f;
    bool finite = true;
    std::size_t at = 0;
    for (std::uint64_t done = 0; done < 100'000'000;) {
        const std::uint32_t n = block_size(random);
        if (at + n > noise.size()) at = 0;
        eq.set(gain(random), gain(random), gain(random));
        eq.run(noise.data() + at, out.data(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            finite = finite && std::isfinite(out[i]);
            largest = std::max(largest, std::fabs(out[i]));
        }
        at += n;
        done += n;
    }
    EXPECT_TRUE(finite);
    EXPECT_LE(largest, bound) << "largest fixed-setting peak gain " << bound;

    // Silence brings every history to exactly zero where the thread
    // flushes subnormals (the module's load sets it, where the processor
    // has the mode). Where it cannot, a recursion may go on circling
    // through subnormal values, below FLT_MIN (-758 dB): silent, not zero.
    const auto settled = [](float v) {
        return test::HAS_FLUSH_TO_ZERO ? std::fpclassify(v) == FP_ZERO : std::fabs(v) < FLT_MIN;
    };
    const std::vector<float> silence(4096, 0.0f);
    int blocks = 0;
    do eq.run(silence.data(), out.data(), 4096);
    while (!std::all_of(out.begin(), out.end(), settled) && ++blocks < 100);
    EXPECT_LT(blocks, 100) << "still not silent after 100 blocks of silence";
    const auto* instance = static_cast<const eq::ThreeBandEq*>(eq.handle());
    float histories[sizeof(eq::LoopHistories) / sizeof(float)];
    std::memcpy(histories, &instance->histories, sizeof histories);
    for (std::size_t i = 0; i < std::size(histories); ++i)
        EXPECT_TRUE(settled(histories[i])) << "history " << i << " is " << histories[i]
                                           << (test::HAS_FLUSH_TO_ZERO ? ", not exactly zero" : ", not below FLT_MIN");
}

}  // namespace
