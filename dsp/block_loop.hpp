#pragma once

#include <cstdint>

#include "chain.hpp"
#include "lanes.hpp"

// The per-sample loop of the chain, in the form it runs in. It computes
// exactly chain_sample (chain.hpp), the stages' scalar arithmetic, for each
// sample: the same operations on the same operands, each rounded as there.
// Only the arrangement differs: the two split shelves side by side in the
// four lanes of one vector register,
//   lane 0, 1: high split, low-pass and high-pass branch,
//   lane 2, 3: low split, low-pass and high-pass branch,
// and the peaking stage in lanes of its own beside them. A high-pass
// branch's input tap is negated, so that every lane's input term is its
// current input product, plus or minus, added to its previous one in one
// multiply-add, the older product as the addend; negating is exact, so the
// term is the branch's own, b u + b u1 or b u - b u1. Everything here is
// plain data; the arithmetic is in block_loop.cpp, built once per
// instruction set it runs on.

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
    // current and the one-back value, one to a lane (PEAK_*), and the
    // feed-forward on the two-back value in every lane.
    Lanes peak;
    Lanes peak_b2;
};
enum PeakTap { PEAK_MINUS_A1, PEAK_MINUS_A2, PEAK_B0, PEAK_A1 };

// The recursions' histories, in lane form; on the way in and out of a block
// they are exactly the stages' own history values.
struct LoopHistories {
    Lanes u1;  // previous input of each split (the high split's in lanes 0 and 1, the low split's in 2 and 3)
    Lanes p1;  // previous first-order output of each branch
    Lanes r1;  // second-order recursion, one sample back
    Lanes r2;  // second-order recursion, two samples back
    float w1;  // peaking recursion, one sample back
    float w2;  // peaking recursion, two samples back
};

// The block's taps and the chain's histories in lane form, and back
// (chain.cpp).
LoopTaps loop_taps(const BlockControls& controls);
LoopHistories loop_histories(const ChainState& state);
ChainState chain_state(const LoopHistories& h);

// Processes n samples: in[i] -> out[i], exactly as chain_sample (chain.hpp)
// with the version's rounding. Each input sample is read before its place
// in out is written, so in and out may be the same buffer. No allocation,
// no call out, no branch on the signal. The version in `fused` fuses every
// multiply-add (every AArch64 processor; x86-64 processors with FMA;
// 32-bit ARM with NEON and VFPv4; any other processor with fused
// multiply-add); `baseline` is the same loop with each multiply and add
// rounded on its own, for processors without. A module has the versions
// its processor family needs (EQ_FUSED_LOOP, EQ_BASELINE_LOOP).
namespace fused {
void run_block_loop(LoopHistories& h, const LoopTaps& k, const float* in, float* out, std::uint32_t n);
}
namespace baseline {
void run_block_loop(LoopHistories& h, const LoopTaps& k, const float* in, float* out, std::uint32_t n);
}

}  // namespace eq
