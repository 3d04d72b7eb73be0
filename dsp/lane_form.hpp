#pragma once

// The chain's taps and histories in the loop's lane form (loop_layout.hpp),
// and back. Not for the loop's own objects, each built for an instruction
// set of its own: an inline function they shared could stand in for
// another's.

#include "chain.hpp"
#include "loop_layout.hpp"

namespace eq {

// The lanes of the loop's layout, each from its stage and branch.
namespace lane_form {

constexpr Lanes lanes(float low_split_low, float low_split_high, float high_split_low, float high_split_high) {
    return Lanes{high_split_low, high_split_high, low_split_low, low_split_high};
}

constexpr Lanes splat(float v) { return Lanes{v, v, v, v}; }

// The split whose low-pass branch is in lane `low` (and high-pass in the next).
inline SplitShelf split_shelf_state(const LoopHistories& histories, int low) {
    const int high = low + 1;
    return {.u1 = histories.u1[low],
            .p1 = histories.p1[low],
            .q1 = histories.p1[high],
            .r1 = histories.r1[low],
            .r2 = histories.r2[low],
            .s1 = histories.r1[high],
            .s2 = histories.r2[high]};
}

}  // namespace lane_form

// The block's taps, made from the stages' coefficients on their own, apart
// from chain_taps (chain.hpp), so that a test comparing the loop with
// chain_sample sees a fault in either. Products here are the block's, made
// once and rounded once; a unity gain leaves a tap exact. A high-pass
// branch's input tap is negated.
inline LoopTaps loop_taps(const BlockControls& controls) {
    const SplitCoefficients& lo = LOW_SPLIT;
    const SplitCoefficients& hi = HIGH_SPLIT;
    const Lanes gains = lane_form::lanes(controls.low_gain, 1.0f, 1.0f, controls.high_gain);
    const PeakCoefficients& pk = controls.peak;
    return {
        .in = lane_form::lanes(lo.bl, -lo.bh, hi.bl, -hi.bh),
        .sign = lane_form::lanes(1.0f, -1.0f, 1.0f, -1.0f),
        .pole = lane_form::lanes(lo.a, lo.a, hi.a, hi.a),
        .minus_A2 = -lane_form::lanes(lo.A2, lo.A2, hi.A2, hi.A2),
        .A1 = lane_form::lanes(lo.A1, lo.A1, hi.A1, hi.A1),
        .outer = lane_form::lanes(lo.L0, lo.H0, hi.L0, hi.H0) * gains,
        .middle = lane_form::lanes(lo.L1, -lo.H1, hi.L1, -hi.H1) * gains,
        .peak = Lanes{-pk.a1, -(pk.a2 * pk.inv_a0), pk.b0 * pk.inv_a0, pk.a1},
        .peak_b2 = lane_form::splat(pk.b2 * pk.inv_a0),
    };
}

// The histories in lane form, and back.
inline LoopHistories loop_histories(const ChainState& s) {
    const SplitShelf& lo = s.low_split;
    const SplitShelf& hi = s.high_split;
    return {
        .u1 = lane_form::lanes(lo.u1, lo.u1, hi.u1, hi.u1),
        .p1 = lane_form::lanes(lo.p1, lo.q1, hi.p1, hi.q1),
        .r1 = lane_form::lanes(lo.r1, lo.s1, hi.r1, hi.s1),
        .r2 = lane_form::lanes(lo.r2, lo.s2, hi.r2, hi.s2),
        .w1 = s.peak.w1,
        .w2 = s.peak.w2,
    };
}

inline ChainState chain_state(const LoopHistories& histories) {
    return {.low_split = lane_form::split_shelf_state(histories, 2),
            .high_split = lane_form::split_shelf_state(histories, 0),
            .peak = {.w1 = histories.w1, .w2 = histories.w2}};
}

}  // namespace eq
