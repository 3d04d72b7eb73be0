#include "chain.hpp"

#include "block_loop.hpp"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

// The block's taps in the loop's lane form, made from the stages'
// coefficients on their own, apart from chain_taps (chain.hpp), so that a
// test comparing the loop with chain_sample sees a fault in either. The
// histories in lane form and back, and the version of the block procedure
// for this processor.

namespace eq {
namespace {

constexpr Lanes lanes(float low_split_low, float low_split_high, float high_split_low, float high_split_high) {
    return Lanes{high_split_low, high_split_high, low_split_low, low_split_high};
}

constexpr Lanes every_lane(float v) { return Lanes{v, v, v, v}; }

// The split whose low-pass branch is in lane `low` (and high-pass in the next).
SplitShelf split_shelf_state(const LoopHistories& h, int low) {
    const int high = low + 1;
    return {.u1 = h.u1[low], .p1 = h.p1[low], .q1 = h.p1[high],
            .r1 = h.r1[low], .r2 = h.r2[low], .s1 = h.r1[high], .s2 = h.r2[high]};
}

}  // namespace

// Products here are the block's, made once and rounded once; a unity gain
// leaves a tap exact. A high-pass branch's input tap is negated
// (block_loop.hpp).
LoopTaps loop_taps(const BlockControls& controls) {
    const SplitCoefficients& lo = LOW_SPLIT;
    const SplitCoefficients& hi = HIGH_SPLIT;
    const Lanes gains = lanes(controls.low_gain, 1.0f, 1.0f, controls.high_gain);
    const PeakCoefficients& pk = controls.peak;
    return {
        .in = lanes(lo.bl, -lo.bh, hi.bl, -hi.bh),
        .sign = lanes(1.0f, -1.0f, 1.0f, -1.0f),
        .pole = lanes(lo.a, lo.a, hi.a, hi.a),
        .minus_A2 = -lanes(lo.A2, lo.A2, hi.A2, hi.A2),
        .A1 = lanes(lo.A1, lo.A1, hi.A1, hi.A1),
        .outer = lanes(lo.L0, lo.H0, hi.L0, hi.H0) * gains,
        .middle = lanes(lo.L1, -lo.H1, hi.L1, -hi.H1) * gains,
        .peak = Lanes{-pk.a1, -(pk.a2 * pk.inv_a0), pk.b0 * pk.inv_a0, pk.a1},
        .peak_b2 = every_lane(pk.b2 * pk.inv_a0),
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

ChainState chain_state(const LoopHistories& h) {
    return {.low_split = split_shelf_state(h, 2), .high_split = split_shelf_state(h, 0),
            .peak = {.w1 = h.w1, .w2 = h.w2}};
}

namespace {

// Which version the processor runs, where the module has two: on x86-64
// the fused one on processors with FMA (and the AVX it needs), the SSE2 one
// on the others; on 32-bit ARM the fused (NEON) one on processors with
// NEON and VFPv4, the VFP one on the others (a Cortex-A9, an ARMv6 board).
// Where the module has one version (EQ_FUSED_LOOP, EQ_BASELINE_LOOP: set
// by the build), it is that one: fused on AArch64, and on any other
// processor with fused multiply-add in hardware.
bool processor_fuses() {
#if EQ_FUSED_LOOP && EQ_BASELINE_LOOP
#if defined(__x86_64__)
    __builtin_cpu_init();  // before libgcc's own constructor may have run
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
#elif defined(__arm__)
    const unsigned long hwcap = getauxval(AT_HWCAP);
    return (hwcap & HWCAP_ARM_NEON) != 0 && (hwcap & HWCAP_ARM_VFPv4) != 0;
#else
#error "two versions of the loop, and no way to choose"
#endif
#else
    return EQ_FUSED_LOOP;
#endif
}

// Asked once, when the module is loaded, so that a block calls out to
// nothing to choose its version.
const bool FUSES = processor_fuses();

}  // namespace

bool loop_fuses_multiply_adds() { return FUSES; }

void process_block(ChainState& state, const BlockControls& controls, const float* in, float* out,
                   std::uint32_t n) {
    if (n == 0) return;
    LoopHistories h = loop_histories(state);
#if EQ_FUSED_LOOP && EQ_BASELINE_LOOP
    const auto loop = FUSES ? fused::run_block_loop : baseline::run_block_loop;
#elif EQ_FUSED_LOOP
    const auto loop = fused::run_block_loop;
#else
    const auto loop = baseline::run_block_loop;
#endif
    loop(h, loop_taps(controls), in, out, n);
    state = chain_state(h);
}

}  // namespace eq
