// Many instances at once on many threads, and one instance for a long time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "built_module.hpp"
#include "signals.hpp"

namespace {

using test::EqInstance;

// Instances share nothing: on 16 threads at once, each gives the output a
// lone instance gives, bit for bit. Each thread takes the floating-point
// environment the loading thread has, as a host gives its audio threads
// flush-to-zero.
TEST(Stress, InstancesOnManyThreadsMatchOneThread) {
#ifdef EQ_UNDER_EMULATOR
    GTEST_SKIP() << "Debian 12's qemu-user hangs when a dynamically linked program starts a thread";
#endif
    constexpr int THREADS = 16;
    const auto in = test::noise_and_tone(48000);
    EqInstance lone(test::built_module());
    lone.set(6, -9, 3);
    const auto expected = lone.process(in, 256);

    std::fenv_t loading_thread;
    std::fegetenv(&loading_thread);
    std::vector<std::vector<float>> outputs(THREADS);
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::fesetenv(&loading_thread);
            EqInstance eq(test::built_module());
            eq.set(6, -9, 3);
            start.arrive_and_wait();
            outputs[t] = eq.process(in, 256);
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_TRUE(test::bit_identical(outputs[t], expected)) << "thread " << t;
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

    const std::vector<float> silence(4096, 0.0f);
    int blocks = 0;
    do eq.run(silence.data(), out.data(), 4096);
    while (std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }) && ++blocks < 100);
    EXPECT_LT(blocks, 100) << "still not silent after 100 blocks of silence";
    const auto* instance = static_cast<const eq::ThreeBandEq*>(eq.handle());
    const eq::ChainState zero{};
    EXPECT_EQ(std::memcmp(&instance->state, &zero, sizeof zero), 0) << "histories not all exactly zero";
}

}  // namespace
