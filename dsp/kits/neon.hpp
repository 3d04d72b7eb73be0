#pragma once

// The NEON kit: AArch64, and 32-bit ARM with NEON, fused where it has
// VFPv4 too (Cortex-A7, A15, A17, and A53 and later in 32-bit mode) and
// separate where it has not (Cortex-A8, A9): ARMv7's VMLA rounds the
// product before it adds it, exactly as a multiply and an add do.
// Intrinsics throughout: GCC lowers 32-bit NEON's generic float vector
// arithmetic to scalar VFP code unless it may ignore IEEE rules. 32-bit
// NEON lacks two of AArch64's operations, the multiply-add by a lane of a
// 128-bit register and the pairwise add of two 128-bit registers; there
// the tap is spread across the lanes once, outside the loop, and the
// halves are added as 64-bit registers.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "lanes.hpp"
#include "loop_layout.hpp"
#if !defined(__aarch64__)
#include "single_inputs.hpp"  // 32-bit NEON's turns load their inputs one at a time
#endif

namespace eq::kit {
namespace {

// 32-bit ARM's NEON arithmetic flushes subnormals whatever FPSCR says.
#if defined(__aarch64__)
constexpr bool FLUSHES_SUBNORMALS = false;
#else
constexpr bool FLUSHES_SUBNORMALS = true;
#endif

// The peaking stage runs in the low half of the splits' sums (64-bit
// operations cost half as much as 128-bit ones on cores with 64-bit
// units); the low split's sum, and the peaking values, are in lane 1.
using Peak = float32x2_t;
constexpr int PEAK_LANE = 1;
Peak peak_lanes(Lanes taps) { return vget_low_f32(taps); }

// Tuning, as the cycle models of the cores it runs on favour
// (scripts/bench-cores): the steps between a peaking output and the high
// split's use of it, the steps of a turn, the shortest block the pipeline
// takes (0: its own length), and whether the short path computes branch
// by branch (not where a vector is one register).
constexpr std::uint32_t PEAK_DELAY = 1;
constexpr std::size_t TURN_STEPS = 12;
// On 32-bit ARM the short path is quicker up to 12 samples on Cortex-A9's
// model, used for the A15, and up to 15 without VFPv4 (Cortex-A8, A9).
#if defined(__aarch64__)
constexpr std::uint32_t SHORTEST_PIPELINED_BLOCK = 0;
#elif defined(__ARM_FEATURE_FMA)
constexpr std::uint32_t SHORTEST_PIPELINED_BLOCK = 13;
#else
constexpr std::uint32_t SHORTEST_PIPELINED_BLOCK = 16;
#endif
constexpr bool SHORT_PATH_BY_BRANCH = false;

// VFPv4's (and AArch64's) fused multiply-add where the instruction set has
// it; else VMLA, the product rounded before the add. (AArch64's peaking
// stage multiplies by a lane instead: peak_mul_add.)
#if defined(__ARM_FEATURE_FMA)
constexpr bool FUSED = true;
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return vfmaq_f32(c, a, b); }
[[maybe_unused]] Peak mul_add(Peak a, Peak b, Peak c) { return vfma_f32(c, a, b); }
#else
constexpr bool FUSED = false;
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return vmlaq_f32(c, a, b); }
Peak mul_add(Peak a, Peak b, Peak c) { return vmla_f32(c, a, b); }
#endif
#if defined(__clang__) && !defined(__ARM_FEATURE_FMA)
// The product out of clang's sight: clang reads a VMLA as a multiply and
// an add, and would hand this product (a value's two-back tap, made a step
// after its output tap with the same tap) to the multiply-add of the step
// before, keeping it across a step, and spill.
Lanes mul(Lanes a, Lanes b) {
    Lanes product;
    asm("vmul.f32 %q0, %q1, %q2" : "=w"(product) : "w"(a), "w"(b));
    return product;
}
#else
Lanes mul(Lanes a, Lanes b) { return vmulq_f32(a, b); }
#endif
Peak mul(Peak a, Peak b) { return vmul_f32(a, b); }
Lanes mul(Lanes a, float b) { return vmulq_n_f32(a, b); }

// tap * a + c for a peaking tap.
template <int TAP>
Peak peak_mul_add(const LoopTaps& taps, Peak a, Peak c) {
#if defined(__aarch64__)
    return vfma_laneq_f32(c, a, taps.peak, TAP);
#else
    return mul_add(a, vdup_n_f32(taps.peak[TAP]), c);
#endif
}

// Each split's two branches added: the high split's sum in lane 0, stored
// as it is; the low split's in PEAK_LANE.
SplitSums<Peak> split_sums(Lanes branches) {
#if defined(__aarch64__)
    const Lanes sums = vpaddq_f32(branches, branches);  // high, low, high, low
    return {vget_low_f32(sums), sums[0]};
#else
    const Peak sums = vpadd_f32(vget_low_f32(branches), vget_high_f32(branches));  // high, low
    return {sums, sums[0]};
#endif
}

// The splits' inputs times their first-order taps: each half of the taps
// times its input, as a lane of a register, the halves joined.
Lanes input_products(const LoopTaps& taps, const float* x, Peak y) {
    return vcombine_f32(vmul_lane_f32(vget_low_f32(taps.in), y, PEAK_LANE), vmul_n_f32(vget_high_f32(taps.in), *x));
}
Lanes taps_times_lane(Lanes taps, Peak y) { return vmulq_lane_f32(taps, y, PEAK_LANE); }

#if defined(__aarch64__)
// The inputs loaded four at a time, each taken from its lane by the
// multiply (the same product as from a register of its own): fewer loads,
// and on in-order cores fewer waits for them.
constexpr std::size_t INPUTS_A_LOAD = 4;
using Inputs = float32x4_t;
Inputs load_inputs(const float* x) { return vld1q_f32(x); }
template <std::size_t K>
struct InputLane {
    Inputs inputs;
};
template <std::size_t K>
InputLane<K> input_lane(Inputs inputs) {
    return {inputs};
}
template <std::size_t K>
Lanes input_products(const LoopTaps& taps, InputLane<K> x, Peak y) {
    return vcombine_f32(vmul_lane_f32(vget_low_f32(taps.in), y, PEAK_LANE),
                        vmul_laneq_f32(vget_high_f32(taps.in), x.inputs, K));
}
#endif

// The input term: the previous input product plus or minus the current one.
Lanes input_term(const LoopTaps& taps, Lanes m, Lanes m1) { return mul_add(taps.sign, m, m1); }
// The taps a split's two branches share, as they are (one to a lane).
Lanes per_split(Lanes taps) { return taps; }

}  // namespace
}  // namespace eq::kit
