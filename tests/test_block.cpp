// The block procedure: histories carry one signal across blocks of any
// size, controls step at block boundaries only, buffers may be shared.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "chain.hpp"
#include "lane_form.hpp"
#include "loop_version.hpp"
#include "signals.hpp"

namespace {

using test::bit_identical;

// Processes `in` with fixed controls, in consecutive blocks of the given
// sizes; the histories it ends with go to `end` if given.
std::vector<float> process_in_blocks(const std::vector<float>& in, const std::vector<std::uint32_t>& sizes,
                                     const eq::BlockControls& controls, eq::ChainState* end = nullptr) {
    eq::ChainState state{};
    std::vector<float> out(in.size(), -1.0f);
    std::size_t at = 0;
    for (std::uint32_t n : sizes) {
        eq::process_block(state, controls, in.data() + at, out.data() + at, n);
        at += n;
    }
    EXPECT_EQ(at, in.size());
    if (end) *end = state;
    return out;
}

const eq::BlockControls MIXED = eq::block_controls(6.0f, -9.0f, 3.0f);

// Short blocks go sample by sample; longer ones through the pipeline's edge
// steps, its turns and the steps left over. Every way gives the same output
// and leaves the same histories.
TEST(BlockProcedure, AnySplitIntoBlocksGivesTheSameOutput) {
    const auto in = test::noise_and_tone(256);
    eq::ChainState whole_end{};
    const auto whole = process_in_blocks(in, {256}, MIXED, &whole_end);
    const std::vector<std::vector<std::uint32_t>> splits = {
        {100, 1, 155},           {0, 256, 0}, {1, 1, 1, 0, 253}, {128, 0, 0, 128}, std::vector<std::uint32_t>(256, 1),
        {7, 8, 9, 232},          {8, 248},    {15, 16, 17, 208}, {2, 254},         {13, 14, 15, 16, 17, 18, 19, 144},
        {31, 32, 33, 34, 35, 91}};
    for (const auto& sizes : splits) {
        eq::ChainState end{};
        EXPECT_TRUE(bit_identical(process_in_blocks(in, sizes, MIXED, &end), whole)) << sizes.size() << " blocks";
        EXPECT_EQ(std::memcmp(&end, &whole_end, sizeof end), 0) << sizes.size() << " blocks";
    }
}

TEST(BlockProcedure, InPlaceEqualsSeparateBuffers) {
    const auto in = test::noise_and_tone(1024);
    const auto separate = process_in_blocks(in, {1024}, MIXED);
    eq::ChainState state{};
    std::vector<float> buffer = in;
    eq::process_block(state, MIXED, buffer.data(), buffer.data(), 1024);
    EXPECT_TRUE(bit_identical(buffer, separate));
}

TEST(BlockProcedure, SilenceGivesExactSilence) {
    const std::vector<float> silence(4096, 0.0f);
    for (const auto& controls : {MIXED, eq::block_controls(24, 24, 24), eq::block_controls(-24, -24, -24)}) {
        const auto out = process_in_blocks(silence, {4096}, controls);
        EXPECT_TRUE(bit_identical(out, silence));
    }
}

// A block of no samples touches neither buffer nor history.
TEST(BlockProcedure, EmptyBlockChangesNothing) {
    const auto in = test::noise_and_tone(512);
    const auto plain = process_in_blocks(in, {200, 312}, MIXED);

    eq::ChainState state{};
    std::vector<float> out(512);
    eq::process_block(state, MIXED, in.data(), out.data(), 200);
    const eq::ChainState before = state;
    eq::process_block(state, eq::block_controls(24, -24, 24), nullptr, nullptr, 0);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
    eq::process_block(state, MIXED, in.data() + 200, out.data() + 200, 312);
    EXPECT_TRUE(bit_identical(out, plain));
}

// A new control value applies from the first sample of the next block, and
// the histories carry on through the change.
TEST(BlockProcedure, ControlStepTakesEffectAtTheNextBlock) {
    const auto in = test::noise_and_tone(512);
    const auto unchanged = process_in_blocks(in, {512}, MIXED);
    for (const auto& next :
         {eq::block_controls(12, -9, 3), eq::block_controls(6, 9, 3), eq::block_controls(6, -9, -3)}) {
        eq::ChainState state{};
        std::vector<float> out(512);
        eq::process_block(state, MIXED, in.data(), out.data(), 300);
        eq::process_block(state, next, in.data() + 300, out.data() + 300, 212);
        EXPECT_EQ(std::memcmp(out.data(), unchanged.data(), 300 * sizeof(float)), 0);
        EXPECT_NE(out[300], unchanged[300]);

        // Not a restart: a chain that starts afresh at the boundary differs.
        eq::ChainState fresh{};
        std::vector<float> restarted(212);
        eq::process_block(fresh, next, in.data() + 300, restarted.data(), 212);
        EXPECT_NE(out[300], restarted[0]);
    }
}

// Controls made once and histories kept in the loop's form from block to
// block (a plugin instance's way) process each block exactly as
// process_block does with the same controls, and the histories end as the
// stages' own.
TEST(BlockProcedure, KeptControlsAndLoopHistoriesProcessAsEachBlocksControls) {
    constexpr std::uint32_t BLOCK = 24;
    const std::array<std::array<float, 3>, 4> settings{{{0, 0, 0}, {6, -9, 3}, {6, 9, 3}, {24, -24, 24}}};
    const auto in = test::noise_and_tone(BLOCK * settings.size());
    eq::LoopHistories histories{};
    eq::ChainState state{};
    std::vector<float> out(BLOCK), expected(BLOCK);
    for (std::size_t k = 0; k < settings.size(); ++k) {
        const auto [low, mid, high] = settings[k];
        eq::ChainControls controls;
        eq::make_controls(controls, low, mid, high);
        eq::process_block(histories, controls, in.data() + k * BLOCK, out.data(), BLOCK);
        eq::process_block(state, eq::block_controls(low, mid, high), in.data() + k * BLOCK, expected.data(), BLOCK);
        EXPECT_TRUE(bit_identical(out, expected)) << "block " << k;
    }
    const eq::ChainState kept_state = eq::chain_state(histories);
    EXPECT_EQ(std::memcmp(&kept_state, &state, sizeof state), 0);
}

}  // namespace

// Each recursion of the loop rounds its multiply-add once where the
// processor fuses multiply-adds, and twice where it does not (the x86-64
// version for processors without FMA). The operands make the two differ:
// (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24 exactly, while the square alone
// rounds to 1 + 2^-11 and the difference then to 0. Every other operation
// of the block is exact here (zero taps, sums with zero), so the history
// the recursion leaves after a block of silence is that residue carried on
// by the recursion's pole, or exactly nothing.
namespace loop_rounding {

constexpr float ONE_AND_A_BIT = 1.0f + 0x1p-12f;   // its square is 1 + 2^-11 + 2^-24
constexpr float SQUARE_ROUNDED = 1.0f + 0x1p-11f;  // that square rounded to float
constexpr eq::Lanes every(float v) { return eq::Lanes{v, v, v, v}; }

eq::LoopHistories after_silence(eq::BlockLoop loop, const eq::LoopTaps& taps, eq::LoopHistories h, std::uint32_t n) {
    const std::vector<float> silence(n, 0.0f);
    std::vector<float> out(n);
    loop(h, taps, silence.data(), out.data(), n);
    return h;
}

// A residue left by the first sample, after n samples of a recursion with
// this pole and no other input, each rounded once.
float carried(float residue, float pole, std::uint32_t n) {
    for (std::uint32_t i = 1; i < n; ++i) residue = std::fma(pole, residue, 0.0f);
    return residue;
}

}  // namespace loop_rounding

TEST(BlockLoop, FusesEachRecursionWhereTheProcessorFuses) {
    using namespace loop_rounding;
    // The first input term is the previous input's product, -(1 + 2^-11):
    // a unit input tap on that input, and no input in the block.
    eq::LoopTaps from_previous_input{};
    from_previous_input.in = every(1.0f);
    from_previous_input.sign = every(1.0f);
    eq::LoopHistories start{};
    start.u1 = every(-SQUARE_ROUNDED);

    struct Case {
        const char* recursion;
        eq::LoopTaps taps;
        eq::LoopHistories start;
        float pole;                                               // the recursion's, which carries the residue on
        float residue;                                            // what the first sample leaves, rounded once
        std::vector<float> (*history)(const eq::LoopHistories&);  // where it ends up
    };
    std::vector<Case> cases;
    {  // p = a p1 + the input term, in every lane.
        Case c{"first-order",
               from_previous_input,
               start,
               ONE_AND_A_BIT,
               0x1p-24f,
               [](const eq::LoopHistories& h) { return std::vector<float>{h.p1[0], h.p1[1], h.p1[2], h.p1[3]}; }};
        c.taps.pole = every(ONE_AND_A_BIT);
        c.start.p1 = every(ONE_AND_A_BIT);
        cases.push_back(c);
    }
    {  // r = A1 r1 + p, p the input term, in every lane.
        Case c{"second-order",
               from_previous_input,
               start,
               ONE_AND_A_BIT,
               0x1p-24f,
               [](const eq::LoopHistories& h) { return std::vector<float>{h.r1[0], h.r1[1], h.r1[2], h.r1[3]}; }};
        c.taps.A1 = every(ONE_AND_A_BIT);
        c.start.r1 = every(ONE_AND_A_BIT);
        cases.push_back(c);
    }
    {  // w = -a1 w1 + v, v the low split's output. Each of its branches
        // gives its one-back value at unit gain, -(1 + 2^-11) before the
        // block and 0 in it, so v = -2 (1 + 2^-11) at the first sample only,
        // and -a1 w1 is 2 (1 + 2^-12)^2.
        Case c{"peaking", {},
               {},        2.0f * ONE_AND_A_BIT,
               0x1p-23f,  [](const eq::LoopHistories& h) { return std::vector<float>{h.w1}; }};
        c.taps.middle = every(1.0f);
        c.start.r1 = every(-SQUARE_ROUNDED);
        c.taps.peak[eq::PEAK_MINUS_A1] = 2.0f * ONE_AND_A_BIT;
        c.start.w1 = ONE_AND_A_BIT;
        cases.push_back(c);
    }
    // Sample by sample (a short block) and through the pipeline, in each
    // version this processor runs.
    for (const eq::LoopVersion* version : eq::loop_versions()) {
        if (!eq::has_features(eq::cpu_features(), version->requires_features)) continue;
        for (const Case& c : cases)
            for (const std::uint32_t n : {1u, 64u}) {
                const float residue = version->fused ? carried(c.residue, c.pole, n) : 0.0f;
                for (const float v : c.history(after_silence(version->run, c.taps, c.start, n)))
                    EXPECT_EQ(v, residue)
                        << c.recursion << " recursion, " << version->name << " version, block of " << n;
            }
    }
}
