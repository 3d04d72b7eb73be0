#pragma once

// The x86-64 kit: SSE2, which every x86-64 processor has, and the fused
// version for processors with FMA (and the AVX it needs), which also takes
// SSE3's horizontal add and a longer pipeline.

#if defined(__FMA__)
#include <immintrin.h>
#endif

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

// The peaking stage runs in all four lanes of the splits' sums; the low
// split's sum, and the peaking values, are in lane PEAK_LANE. The other
// lanes compute values that are never used.
using Peak = Lanes;
Peak peak_lanes(Lanes taps) { return taps; }

// Tuning, as the cycle models of the cores it runs on favour
// (scripts/bench-cores): the steps between a peaking output and the high
// split's use of it, the steps of a turn, the shortest block the pipeline
// takes (0: its own length; with FMA, where the edge steps cost more, a
// few samples later), and whether the short path computes branch by
// branch (not where a vector is one register).
constexpr bool SHORT_PATH_BY_BRANCH = false;
#if defined(__FMA__)
constexpr int PEAK_LANE = 1;
constexpr std::uint32_t PEAK_DELAY = 3;
constexpr std::size_t TURN_STEPS = 8;
constexpr std::uint32_t SHORTEST_PIPELINED_BLOCK = 16;
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return _mm_fmadd_ps(a, b, c); }
#else
constexpr int PEAK_LANE = 2;
constexpr std::uint32_t PEAK_DELAY = 1;
constexpr std::size_t TURN_STEPS = 6;
constexpr std::uint32_t SHORTEST_PIPELINED_BLOCK = 0;
// The product and the sum each rounded (the loop is built without
// contraction, so the compiler never fuses them).
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return a * b + c; }
#endif

// tap * a + c for a peaking tap, spread across the lanes (once, outside the
// loop).
template <int TAP>
Peak peak_mul_add(const LoopTaps& taps, Peak a, Peak c) {
    return mul_add(__builtin_shufflevector(taps.peak, taps.peak, TAP, TAP, TAP, TAP), a, c);
}

// Each split's two branches added: the high split's sum in lane 0, stored
// as it is; the low split's in PEAK_LANE.
SplitSums<Peak> split_sums(Lanes branches) {
#if defined(__FMA__)
    const Lanes sums = _mm_hadd_ps(branches, branches);  // high, low, high, low
#else
    const Lanes sums = branches + __builtin_shufflevector(branches, branches, 1, 0, 3, 2);  // high, high, low, low
#endif
    return {sums, sums[0]};
}

// The splits' inputs times their first-order taps: both inputs into their
// lanes with one shuffle, then one multiply.
Lanes input_products(const LoopTaps& taps, const float* x, Peak y) {
    return taps.in * __builtin_shufflevector(y, Lanes{*x}, PEAK_LANE, PEAK_LANE, 4, 4);
}
Lanes taps_times_lane(Lanes taps, Peak y) {
    return taps * __builtin_shufflevector(y, y, PEAK_LANE, PEAK_LANE, PEAK_LANE, PEAK_LANE);
}

// The input term: the previous input product plus or minus the current one.
Lanes input_term(const LoopTaps& taps, Lanes m, Lanes m1) { return mul_add(taps.sign, m, m1); }
// The taps a split's two branches share, as they are (one to a lane).
Lanes per_split(Lanes taps) { return taps; }

}  // namespace
}  // namespace eq::kit
