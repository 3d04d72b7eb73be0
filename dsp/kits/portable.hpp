#pragma once

// The portable kit: GCC's generic vectors, for every processor without a
// kit of its own: 32-bit ARM without NEON (VFP), RISC-V, POWER, s390x,
// 32-bit x86, soft-float ARM and MIPS. On most of them a vector is four
// scalar registers, so the peaking stage has one lane, not four, and the
// input term and the shared taps are written lane by lane. It fuses its
// multiply-adds where the instruction set has fused multiply-add in
// hardware (EQ_HARDWARE_FMA); on POWER with VSX's own instruction.

#include <cstddef>
#include <cstdint>

#include "lanes.hpp"
#include "loop_layout.hpp"
#include "single_inputs.hpp"
#include "vector_arithmetic.hpp"

namespace eq::kit {
namespace {

constexpr bool FUSED = EQ_HARDWARE_FMA;
constexpr bool FLUSHES_SUBNORMALS = false;

using Peak = float __attribute__((vector_size(4)));
constexpr int PEAK_LANE = 0;
Peak peak_lanes(Lanes taps) { return Peak{taps[0]}; }

// Tuning, as the cycle models of the cores it runs on favour
// (scripts/bench-cores; 32-bit ARM's VFP, the one modelled, takes longer
// turns): the steps between a peaking output and the high split's use of
// it, the steps of a turn, the shortest block the pipeline takes (0: its
// own length), and whether the short path computes branch by branch (yes:
// where a vector is four scalar registers, the lanes of the other split
// would take the registers its taps and histories need).
constexpr std::uint32_t PEAK_DELAY = 1;
#if defined(__arm__)
constexpr std::size_t TURN_STEPS = 8;
#else
constexpr std::size_t TURN_STEPS = 6;
#endif
constexpr std::uint32_t SHORTEST_PIPELINED_BLOCK = 0;
constexpr bool SHORT_PATH_BY_BRANCH = true;

#if EQ_HARDWARE_FMA && defined(__VSX__)
// VSX's own multiply-add, IEEE in every lane. Left to itself, GCC may take
// AltiVec's vmaddfp for it, which flushes subnormal values in Linux's
// default (non-Java) vector mode, where the VSX and scalar arithmetic
// beside it keeps them.
Lanes mul_add(Lanes a, Lanes b, Lanes c) {
    asm("xvmaddasp %x0, %x1, %x2" : "+wa"(c) : "wa"(a), "wa"(b));
    return c;
}
Peak mul_add(Peak a, Peak b, Peak c) { return Peak{__builtin_fmaf(a[0], b[0], c[0])}; }
#elif EQ_HARDWARE_FMA
// Lane by lane: the compiler's fused multiply-add, one instruction here.
template <class V>
V mul_add(V a, V b, V c) {
    V r;
    for (unsigned i = 0; i < sizeof(V) / sizeof(float); ++i) r[i] = __builtin_fmaf(a[i], b[i], c[i]);
    return r;
}
#else
// The product and the sum each rounded (the loop is built without
// contraction, so the compiler never fuses them).
template <class V>
V mul_add(V a, V b, V c) {
    return a * b + c;
}
#endif
#if EQ_HARDWARE_FMA
// One float's, for the short path's branch-by-branch form.
[[maybe_unused]] float mul_add(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
#endif

// tap * a + c for a peaking tap.
template <int TAP>
Peak peak_mul_add(const LoopTaps& taps, Peak a, Peak c) {
    return mul_add(Peak{taps.peak[TAP]}, a, c);
}

// Each split's two branches added: the high split's sum, and the low
// split's in PEAK_LANE.
SplitSums<Peak> split_sums(Lanes branches) { return {Peak{branches[2] + branches[3]}, branches[0] + branches[1]}; }

// The splits' inputs times their first-order taps.
Lanes input_products(const LoopTaps& taps, const float* x, Peak y) {
    return taps.in * Lanes{y[PEAK_LANE], y[PEAK_LANE], *x, *x};
}
Lanes taps_times_lane(Lanes taps, Peak y) { return taps * y[PEAK_LANE]; }

#if defined(__VSX__)
// A vector is one register: the input term as one multiply-add, by the
// taps' signs.
Lanes input_term(const LoopTaps& taps, Lanes m, Lanes m1) { return mul_add(taps.sign, m, m1); }
Lanes per_split(Lanes taps) { return taps; }
#else
// Lane by lane: the input term without its multiply by +1 or -1, m1 + m in
// the low-pass lanes and m1 - m in the high-pass ones, exactly as rounded;
// and the taps a split's two branches share in one register each.
Lanes input_term(const LoopTaps&, Lanes m, Lanes m1) {
    return Lanes{m1[0] + m[0], m1[1] - m[1], m1[2] + m[2], m1[3] - m[3]};
}
Lanes per_split(Lanes taps) { return Lanes{taps[0], taps[0], taps[2], taps[2]}; }
#endif
// A branch's own tap, in the short path's branch-by-branch form.
[[maybe_unused]] float per_split(float tap) { return tap; }

}  // namespace
}  // namespace eq::kit
