#include "chain.hpp"

#include "block_loop.hpp"

// The block's constants and the histories in the loop's lane form
// (block_loop.hpp), and the loop for this processor.

namespace eq {
namespace {

constexpr Lanes lanes(float low_split_low, float low_split_high, float high_split_low, float high_split_high) {
    return Lanes{high_split_low, high_split_high, low_split_low, low_split_high};
}

constexpr Lanes every_lane(float v) { return Lanes{v, v, v, v}; }

// Products here are the block's, made once and rounded once; a unity gain
// leaves a tap exact. A high-pass branch's input tap is negated
// (block_loop.hpp).
LoopTaps loop_taps(const BlockControls& controls) {
    const BranchTaps ll = low_branch_taps(LOW_SPLIT), hl = low_branch_taps(HIGH_SPLIT);
    const BranchTaps lh = high_branch_taps(LOW_SPLIT), hh = high_branch_taps(HIGH_SPLIT);
    const Lanes gains = lanes(controls.low_gain, 1.0f, 1.0f, controls.high_gain);
    const PeakCoefficients& pk = controls.peak;
    return {
        .in = lanes(ll.b, lh.sign * lh.b, hl.b, hh.sign * hh.b),
        .sign = lanes(ll.sign, lh.sign, hl.sign, hh.sign),
        .pole = lanes(ll.a, lh.a, hl.a, hh.a),
        .minus_A2 = -lanes(ll.A2, lh.A2, hl.A2, hh.A2),
        .A1 = lanes(ll.A1, lh.A1, hl.A1, hh.A1),
        .outer = lanes(ll.C0, lh.C0, hl.C0, hh.C0) * gains,
        .middle = lanes(ll.C1, lh.C1, hl.C1, hh.C1) * gains,
        .peak = Lanes{-pk.a1, -(pk.o * pk.t), pk.m * pk.t, pk.a1},
        .peak_b2 = every_lane(pk.h * pk.t),
    };
}

LoopHistories loop_histories(const ChainState& s) {
    const SplitShelf& lo = s.low_split;
    const SplitShelf& hi = s.high_split;
    return {
        .u1 = lanes(lo.u1, lo.u1, hi.u1, hi.u1),
        .p1 = lanes(lo.p1, lo.q1, hi.p1, hi.q1),
        .r1 = lanes(lo.r1, lo.s1, hi.r1, hi.s1),
        .r2 = lanes(lo.r2, lo.s2, hi.r2, hi.s2),
        .w1 = s.peak.w1,
        .w2 = s.peak.w2,
    };
}

// The split whose low-pass branch is in lane `low` (and high-pass in the next).
SplitShelf split_shelf(const LoopHistories& h, int low) {
    const int high = low + 1;
    return {.u1 = h.u1[low], .p1 = h.p1[low], .q1 = h.p1[high],
            .r1 = h.r1[low], .r2 = h.r2[low], .s1 = h.r1[high], .s2 = h.r2[high]};
}

// The loop for this processor.
auto block_loop() {
#if defined(__x86_64__)
    return loop_fuses_multiply_adds() ? fused::run_block_loop : baseline::run_block_loop;
#else
    return fused::run_block_loop;
#endif
}

}  // namespace

// Every AArch64 processor fuses multiply-adds; on x86-64 the processors with
// FMA (and the AVX it needs) do, and the others, with SSE2 alone, take the
// baseline version of the loop.
bool loop_fuses_multiply_adds() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
#else
    return true;
#endif
}

void process_block(ChainState& state, const BlockControls& controls, const float* in, float* out,
                   std::uint32_t n) {
    if (n == 0) return;
    LoopHistories h = loop_histories(state);
    block_loop()(h, loop_taps(controls), in, out, n);
    state = {.low_split = split_shelf(h, 2), .high_split = split_shelf(h, 0),
             .peak = {.w1 = h.w1, .w2 = h.w2}};
}

}  // namespace eq
