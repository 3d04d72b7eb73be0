#pragma once

#include "lanes.hpp"

// The chain in the form the per-sample loop runs it: the two split shelves
// side by side in the four lanes of one vector register,
//   lane 0, 1: high split, low-pass and high-pass branch,
//   lane 2, 3: low split, low-pass and high-pass branch,
// and the peaking stage in lanes of its own beside them. A high-pass
// branch's input tap is negated, so that every lane's input term is its
// current input product, plus or minus, added to its previous one in one
// multiply-add, the older product as the addend; negating is exact, so the
// term is the branch's own, b u + b u1 or b u - b u1. Everything here is
// plain data, which the loop (block_loop.cpp) computes on exactly what
// chain_sample (chain.hpp) computes, sample by sample; lane_form.hpp turns
// the chain's own into it and back.

namespace eq {

// One block's taps, in lane form. A branch's gain is folded into its output
// taps; unity gains leave them exact.
struct LoopTaps {
    Lanes in;        // first-order input tap: +b (low-pass), -b (high-pass)
    Lanes sign;      // +1 (low-pass), -1 (high-pass): how the current input product enters
    Lanes pole;      // first-order pole, a
    Lanes minus_A2;  // second-order feedback, two samples back (negated)
    Lanes A1;        // second-order feedback, one sample back
    Lanes outer;     // output taps on the current and the two-back value, C0 times the gain
    Lanes middle;    // output tap on the one-back value, C1 times the gain
    // Peaking stage, normalised by its leading denominator coefficient:
    // feedback one and two samples back (negated), feed-forward on the
    // current and the one-back value, one to a lane (PeakTap), and the
    // feed-forward on the two-back value in every lane.
    Lanes peak;
    Lanes peak_b2;
};
enum PeakTap { PEAK_MINUS_A1, PEAK_MINUS_A2, PEAK_B0, PEAK_A1 };

// The chain's histories, in lane form; on the way in and out of a block
// they are exactly the stages' own values (ChainState).
struct LoopHistories {
    Lanes u1;  // previous input of each split (the high split's in lanes 0 and 1, the low split's in 2 and 3)
    Lanes p1;  // previous first-order output of each branch
    Lanes r1;  // second-order recursion, one sample back
    Lanes r2;  // second-order recursion, two samples back
    float w1;  // peaking recursion, one sample back
    float w2;  // peaking recursion, two samples back
};

}  // namespace eq
