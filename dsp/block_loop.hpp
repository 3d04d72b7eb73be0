#pragma once

#include <cstdint>

#include "lanes.hpp"

// The per-sample loop of the chain, in the form it runs in: the two split
// shelves side by side in the four lanes of one vector register,
//   lane 0, 2: low split, low-pass and high-pass branch,
//   lane 1, 3: high split, low-pass and high-pass branch,
// and the peaking stage in scalar registers beside them. Each
// multiply-add of a recursion is written with the older history term first,
// so that the path from one sample's value to the next is a single
// multiply-add, and each multiply-add is fused where the processor has
// fused multiply-add. Everything here is plain data; the arithmetic is in
// block_loop.cpp, built once per instruction set it runs on.

namespace eq {

// One block's taps, in lane form. A branch's gain is folded into its output
// taps; unity gains leave them exact.
struct LoopTaps {
    Lanes prev_in;   // first-order tap of the previous input: +b (low-pass), -b (high-pass)
    Lanes in;        // first-order tap of the input, b
    Lanes pole;      // first-order pole, a
    Lanes minus_A2;  // second-order feedback, two samples back (negated)
    Lanes A1;        // second-order feedback, one sample back
    Lanes outer;     // output taps on the current and the two-back value, C0 times the gain
    Lanes middle;    // output tap on the one-back value, C1 times the gain
    // Peaking stage, normalised by its leading denominator coefficient.
    float minus_a1, minus_a2;  // feedback, one and two samples back (negated)
    float b0, a1, b2;          // feed-forward, current, one and two samples back
};

// The recursions' histories, in lane form; on the way in and out of a block
// they are exactly the stages' own history values.
struct LoopHistories {
    Lanes u1;  // previous input of each split
    Lanes p1;  // previous first-order output of each branch
    Lanes r1;  // second-order recursion, one sample back
    Lanes r2;  // second-order recursion, two samples back
    float w1;  // peaking recursion, one sample back
    float w2;  // peaking recursion, two samples back
};

// Processes n samples: in[i] -> out[i]. Each input sample is read before its
// place in out is written, so in and out may be the same buffer; while the
// call runs, out also holds peaking-stage outputs until the high split takes
// them. No allocation, no call out, no branch on the signal. The version in
// `fused` fuses every multiply-add (every AArch64 processor; on x86-64 the
// processors with FMA); `baseline` is the same loop for x86-64 processors
// without, each multiply and add rounded on its own.
namespace fused {
void run_block_loop(LoopHistories& h, const LoopTaps& k, const float* in, float* out, std::uint32_t n);
}
namespace baseline {
void run_block_loop(LoopHistories& h, const LoopTaps& k, const float* in, float* out, std::uint32_t n);
}

}  // namespace eq
