// Control values as a host may send them: the module takes each one into
// the declared range, and reads NaN as the default, once per block.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "built_module.hpp"
#include "chain.hpp"
#include "signals.hpp"

namespace {

using test::EqInstance;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float MIN = eq::GAIN_RANGE_DB.minimum;
constexpr float MAX = eq::GAIN_RANGE_DB.maximum;
constexpr float DEFAULT = eq::GAIN_RANGE_DB.default_value;

std::vector<float> run_with(std::uint32_t port, float value, const std::vector<float>& in) {
    EqInstance eq(test::built_module());
    eq.set(3, -3, 3);
    eq.controls[port] = value;
    return eq.process(in);
}

// The range every gain control is clamped to, as the bundle declares it and
// the README gives it: -24 to +24 dB, default 0 dB.
TEST(Controls, DeclaredRangeIsPlusMinus24Decibels) {
    EXPECT_EQ(MIN, -24.0f);
    EXPECT_EQ(MAX, +24.0f);
    EXPECT_EQ(DEFAULT, 0.0f);
}

// Out of range, a control acts exactly as the nearest end of the range;
// NaN exactly as the default.
TEST(Controls, OutOfRangeValuesActAsTheirClampedValue) {
    struct Case {
        float sent, taken;
    };
    const Case cases[] = {{NaN, DEFAULT}, {-NaN, DEFAULT}, {INF, MAX},  {-INF, MIN},  {1e30f, MAX},
                          {-1e30f, MIN},  {MAX + 1, MAX},  {-800, MIN}, {-0.0f, 0.0f}};
    const auto in = test::noise_and_tone(2048);
    for (std::uint32_t port = 0; port < 3; ++port)
        for (const Case& c : cases) {
            const auto sent = run_with(port, c.sent, in);
            const auto taken = run_with(port, c.taken, in);
            EXPECT_TRUE(test::bit_identical(sent, taken)) << "port " << port << " value " << c.sent;
        }
}

// Within the range the module is the signal chain itself, bit for bit.
TEST(Controls, InRangeValuesReachTheChainUnchanged) {
    const auto in = test::noise_and_tone(2048);
    for (float mid : {MIN, -12.5f, -0.0f, 0.0f, 1e-30f, 7.25f, MAX}) {
        EqInstance eq(test::built_module());
        eq.set(MIN, mid, MAX);
        const auto from_module = eq.process(in);

        eq::ChainState state{};
        std::vector<float> direct(in.size());
        eq::process_block(state, eq::block_controls(MIN, mid, MAX), in.data(), direct.data(), std::uint32_t(in.size()));
        EXPECT_TRUE(test::bit_identical(from_module, direct)) << mid;
    }
}

// One instance sent a control sequence block by block gives each block
// exactly what the chain gives with that block's controls: the first block
// of a new instance at 0 dB everywhere, the same controls again, one
// control changed, -0 after +0, NaN twice and back.
TEST(Controls, EachBlockTakesItsOwnControlsOnAnInstanceThatKeepsItsTaps) {
    constexpr std::uint32_t BLOCK = 32;
    const std::vector<std::array<float, 3>> sent{{0, 0, 0}, {0, 0, 0},        {6, -9, 3},  {6, -9, 3},
                                                 {6, 9, 3}, {-0.0f, 9, 3},    {NaN, 9, 3}, {NaN, 9, 3},
                                                 {0, 9, 3}, {MAX + 1, MIN, 0}};
    const auto in = test::noise_and_tone(BLOCK * sent.size());
    EqInstance eq(test::built_module());
    eq::ChainState state{};
    std::vector<float> out(BLOCK), expected(BLOCK);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const auto [low, mid, high] = sent[k];
        eq.set(low, mid, high);
        eq.run(in.data() + k * BLOCK, out.data(), BLOCK);
        const float taken_low = std::isnan(low) ? DEFAULT : std::clamp(low, MIN, MAX);
        eq::process_block(state, eq::block_controls(taken_low, mid, std::clamp(high, MIN, MAX)), in.data() + k * BLOCK,
                          expected.data(), BLOCK);
        EXPECT_TRUE(test::bit_identical(out, expected)) << "block " << k;
    }
}

// After any value a host may send, the output stays finite and, once the
// control is back at 0 dB, converges to that of a fresh instance.
TEST(Controls, HostileValuesLeaveNoLastingTrace) {
    const auto in = test::noise_and_tone(48000);
    EqInstance fresh(test::built_module());
    fresh.set(0, 0, 0);
    const auto expected = fresh.process(in);

    for (std::uint32_t port = 0; port < 3; ++port)
        for (float hostile : {NaN, INF, -INF, 1e30f, -1e30f}) {
            EqInstance eq(test::built_module());
            eq.set(0, 0, 0);
            eq.controls[port] = hostile;
            std::vector<float> out(in.size());
            eq.run(in.data(), out.data(), 4800);
            eq.set(0, 0, 0);
            eq.run(in.data() + 4800, out.data() + 4800, std::uint32_t(in.size() - 4800));

            bool finite = true;
            for (float y : out) finite = finite && std::isfinite(y);
            EXPECT_TRUE(finite) << "port " << port << " value " << hostile;
            EXPECT_LT(test::worst_difference(out, expected, in.size() - 4800), 1e-6f)
                << "port " << port << " value " << hostile;
        }
}

}  // namespace
