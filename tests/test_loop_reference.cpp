// Each version of the block procedure against the chain's scalar
// arithmetic, bit for bit: random controls (across the range, the presets
// and the extremes), random histories (subnormals, zeros of either sign,
// large values), random splits into blocks of every length the pipeline
// treats apart and long ones, in place and not, with and without
// flush-to-zero. The reference makes its own taps from the stages'
// coefficients; the output of every block and the histories it leaves must
// be exactly the reference's.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chain.hpp"
#include "flush_to_zero.hpp"
#include "lane_form.hpp"
#include "loop_version.hpp"
#include "mul_add.hpp"
#include "presets.hpp"

namespace {

using Block = void (*)(eq::ChainState&, const eq::BlockControls&, const float*, float*, std::uint32_t);
struct Version {
    const char* name;
    eq::BlockLoop loop;
    Block reference;
    bool always_flushes;  // subnormals flushed whatever the thread's mode
};

// A block through a version's loop, as process_block runs it.
void loop_block(eq::BlockLoop loop, eq::ChainState& st, const eq::BlockControls& controls, const float* in, float* out,
                std::uint32_t n) {
    eq::LoopHistories h = eq::loop_histories(st);
    loop(h, eq::loop_taps(controls), in, out, n);
    st = eq::chain_state(h);
}

template <class MulAdd>
void reference_block(eq::ChainState& st, const eq::BlockControls& controls, const float* in, float* out,
                     std::uint32_t n) {
    const eq::ChainTaps taps = eq::chain_taps(controls);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = eq::chain_sample<MulAdd>(st, taps, in[i]);
}

// The versions this processor runs, each with the reference that rounds as
// it does. Where its arithmetic always flushes subnormals, its reference
// runs in flush-to-zero mode to match.
std::vector<Version> versions_here() {
    std::vector<Version> v;
    for (const eq::LoopVersion* version : eq::loop_versions()) {
        if (!eq::has_features(eq::cpu_features(), version->requires_features)) continue;
        v.push_back({version->name, version->run,
                     version->fused ? reference_block<test::FusedMulAdd> : reference_block<test::SeparateMulAdd>,
                     version->flushes_subnormals});
    }
    return v;
}

// The longest block any version takes a path of its own for; blocks up to
// three times it cover the short path, every edge step and the turns'
// remainders.
std::uint32_t longest_short_path() {
    std::uint32_t n = 0;
    for (const eq::LoopVersion* version : eq::loop_versions()) n = std::max(n, version->shortest_pipelined_block);
    return n;
}
const std::uint32_t PIPELINE = longest_short_path();

class Draw {
public:
    explicit Draw(std::uint32_t seed) : rng_(seed) {}

    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

    // A control in decibels: mostly anywhere in the range, else a value
    // where the arithmetic changes its form or a preset's.
    float control() {
        static constexpr float SPECIAL[] = {-24.0f, 24.0f, 0.0f, -0.0f, 1e-30f, -1e-30f, 0.34653f, -0.34653f};
        switch (below(4)) {
            case 0: return SPECIAL[below(std::size(SPECIAL))];
            default: return uniform(-24.0f, 24.0f);
        }
    }

    eq::BlockControls controls() {
        if (below(5) == 0) {
            const presets::Preset& p = presets::ALL[below(std::size(presets::ALL))];
            return eq::block_controls(p.low_db, p.mid_db, p.high_db);
        }
        return eq::block_controls(control(), control(), control());
    }

    // A history or input value of any kind the recursions meet.
    float value() {
        switch (below(8)) {
            case 0: return 0.0f;
            case 1: return -0.0f;
            case 2: return std::bit_cast<float>((below(2) << 31) | (1 + below(0x7FFFFF)));  // subnormal
            case 3: return uniform(-1e30f, 1e30f);
            case 4: return uniform(-1e-30f, 1e-30f);
            default: return uniform(-1.0f, 1.0f);
        }
    }

    eq::ChainState histories() {
        eq::ChainState s;
        for (float* v :
             {&s.low_split.u1, &s.low_split.p1, &s.low_split.q1, &s.low_split.r1, &s.low_split.r2, &s.low_split.s1,
              &s.low_split.s2, &s.high_split.u1, &s.high_split.p1, &s.high_split.q1, &s.high_split.r1, &s.high_split.r2,
              &s.high_split.s1, &s.high_split.s2, &s.peak.w1, &s.peak.w2})
            *v = value();
        return s;
    }

    std::uint32_t block_length() { return below(4) == 0 ? 512 + below(70) : below(3 * PIPELINE + 1); }

private:
    std::mt19937 rng_;
};

std::string hex(float v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32, std::bit_cast<std::uint32_t>(v));
    return text;
}

// The first difference of a block from the reference, or "".
std::string first_difference(const std::vector<float>& got, const std::vector<float>& want, std::uint32_t n,
                             const eq::ChainState& got_end, const eq::ChainState& want_end) {
    for (std::uint32_t i = 0; i < n; ++i)
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]))
            return "sample " + std::to_string(i) + " of " + std::to_string(n) + ": " + hex(got[i]) + " for " +
                   hex(want[i]);
    static_assert(sizeof(eq::ChainState) == 16 * sizeof(float));
    float g[16], w[16];
    std::memcpy(g, &got_end, sizeof g);
    std::memcpy(w, &want_end, sizeof w);
    for (int i = 0; i < 16; ++i)
        if (std::bit_cast<std::uint32_t>(g[i]) != std::bit_cast<std::uint32_t>(w[i]))
            return "history " + std::to_string(i) + " after a block of " + std::to_string(n) + ": " + hex(g[i]) +
                   " for " + hex(w[i]);
    return "";
}

TEST(BlockLoop, IsTheChainsScalarArithmeticBitForBit) {
    constexpr int TRIALS = 1500, BLOCKS = 8;
    for (const Version& version : versions_here()) {
        Draw draw(20261221);
        int failures = 0;
        for (int trial = 0; trial < TRIALS && failures < 5; ++trial) {
            const bool flushed = trial % 4 == 3 || version.always_flushes;
            const test::FlushToZero mode(flushed);
            const bool in_place = trial % 2 == 1;
            eq::ChainState state = trial % 8 == 0 ? eq::ChainState{} : draw.histories();
            eq::ChainState want_state = state;
            eq::BlockControls controls = draw.controls();
            for (int b = 0; b < BLOCKS && failures < 5; ++b) {
                if (draw.below(3) == 0) controls = draw.controls();
                const std::uint32_t n = draw.block_length();
                std::vector<float> in(n), out(n, -1.0f), want(n);
                for (float& x : in) x = draw.below(8) == 0 ? draw.value() : draw.uniform(-1.0f, 1.0f);
                version.reference(want_state, controls, in.data(), want.data(), n);
                if (in_place) {
                    out = in;
                    loop_block(version.loop, state, controls, out.data(), out.data(), n);
                } else {
                    loop_block(version.loop, state, controls, in.data(), out.data(), n);
                }
                const std::string diff = first_difference(out, want, n, state, want_state);
                if (!diff.empty()) {
                    ADD_FAILURE() << version.name << ", trial " << trial << ", block " << b
                                  << (in_place ? ", in place" : "") << (flushed ? ", flush-to-zero" : "") << ": "
                                  << diff;
                    ++failures;
                }
            }
        }
    }
}

}  // namespace
