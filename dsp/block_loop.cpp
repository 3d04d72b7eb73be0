// The chain's per-sample loop, software-pipelined.
//
// One step runs every section of the chain once, each on a different
// sample: a section takes what the section before it made in an earlier
// step. So the multiply-adds of a step hardly wait for one another, and the
// only chains from one step to the next are the recursions' own, one
// multiply-add each; in-order cores issue a step with few stalls and
// out-of-order cores overlap little. The high split (lanes 0 and 1) runs
// LAG samples behind the low split (lanes 2 and 3): its input is a peaking
// output a few steps old, taken straight from its register.
//
// At the start and the end of a block some sections have no sample of the
// block to work on; those steps keep each such section's histories as they
// are, and the high split's lanes apart from the low split's. A block too
// short for those steps to pay goes through the sections in two passes
// instead (short_block). Every sample of every block passes each section
// once, with the same arithmetic (every rounding is written out, none left
// to the compiler): exactly chain_sample's (chain.hpp), so the output does
// not depend on how a signal is cut into blocks, and the histories a block
// leaves are the stages' own.
//
// This file is built once per instruction set (block_loop.hpp): it defines
// nothing outside its own namespace but run_block_loop, so no inline
// function built for one instruction set can stand in for another's.

#include "block_loop.hpp"

#include <cstddef>
#include <utility>

#if EQ_LOOP_NEON
#include <arm_neon.h>
#elif defined(__FMA__)
#include <immintrin.h>
#endif

#if EQ_LOOP_FUSED != EQ_HARDWARE_FMA
#error "the fused loop needs fused multiply-add, the baseline loop must not have it"
#endif
#if EQ_LOOP_FUSED
#define EQ_LOOP_VARIANT fused
#else
#define EQ_LOOP_VARIANT baseline
#endif

namespace eq {
namespace EQ_LOOP_VARIANT {
namespace {

// Three forms of the same lane code:
// - NEON (AArch64, and 32-bit ARM with NEON and VFPv4): intrinsics
//   throughout, since GCC lowers 32-bit NEON's generic float vector
//   arithmetic to scalar VFP code unless it may ignore IEEE rules;
// - x86-64: SSE2, or FMA for the fused version;
// - portable: GCC's generic vectors, for any other processor. On most of
//   them (32-bit ARM without NEON, RISC-V, s390x) a vector is four scalar
//   registers, so the peaking stage has one lane, not four.
//
// The peaking stage runs on the low split's sum, in the lanes of the two
// splits' sums, where lane LOW (below) holds the low split's: with NEON the
// low half of them (64-bit operations cost half as much as 128-bit ones on
// cores with 64-bit units), on x86-64 all four. The other lanes compute
// values that are never used.
#if EQ_LOOP_NEON
using PeakLanes = float32x2_t;
PeakLanes peak_lanes(Lanes taps) { return vget_low_f32(taps); }
#elif defined(__x86_64__)
using PeakLanes = Lanes;
PeakLanes peak_lanes(Lanes taps) { return taps; }
#else
using PeakLanes = float __attribute__((vector_size(4)));
PeakLanes peak_lanes(Lanes taps) { return PeakLanes{taps[0]}; }
#endif

// a * b + c: one rounding where the processor fuses multiply-adds, two
// where it does not (this file is built without contraction, so the
// compiler never chooses for itself); and a * b.
#if EQ_LOOP_NEON
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return vfmaq_f32(c, a, b); }
Lanes mul(Lanes a, Lanes b) { return vmulq_f32(a, b); }
PeakLanes mul(PeakLanes a, PeakLanes b) { return vmul_f32(a, b); }
Lanes mul(Lanes a, float b) { return vmulq_n_f32(a, b); }
#else
#if defined(__FMA__)
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return _mm_fmadd_ps(a, b, c); }
#elif EQ_LOOP_FUSED
#if defined(__VSX__)
// VSX's own multiply-add, IEEE in every lane. Left to itself, GCC may take
// AltiVec's vmaddfp for it, which flushes subnormal values in Linux's
// default (non-Java) vector mode, where the VSX and scalar arithmetic
// beside it keeps them.
Lanes mul_add(Lanes a, Lanes b, Lanes c) {
    asm("xvmaddasp %x0, %x1, %x2" : "+wa"(c) : "wa"(a), "wa"(b));
    return c;
}
#endif
// Lane by lane: the compiler's fused multiply-add, one instruction on the
// processors this version is built for (EQ_HARDWARE_FMA).
template <class V>
V mul_add(V a, V b, V c) {
    V r;
    for (unsigned i = 0; i < sizeof(V) / sizeof(float); ++i) r[i] = __builtin_fmaf(a[i], b[i], c[i]);
    return r;
}
#else
template <class V>
V mul_add(V a, V b, V c) { return a * b + c; }
#endif
template <class V, class W>
V mul(V a, W b) { return a * b; }
#endif

// tap * a + c for a peaking tap: AArch64 takes the tap from its lane of
// k.peak directly; elsewhere it is spread across the lanes (once, outside
// the loop).
template <int TAP>
PeakLanes peak_mul_add(const LoopTaps& k, PeakLanes a, PeakLanes c) {
#if defined(__aarch64__)
    return vfma_laneq_f32(c, a, k.peak, TAP);
#elif EQ_LOOP_NEON
    return vfma_f32(c, a, vdup_n_f32(k.peak[TAP]));
#elif defined(__x86_64__)
    return mul_add(__builtin_shufflevector(k.peak, k.peak, TAP, TAP, TAP, TAP), a, c);
#else
    return mul_add(PeakLanes{k.peak[TAP]}, a, c);
#endif
}

// Each split's output, its two branches added: the low split's for the
// peaking stage, the high split's (the chain's output) alone. Either way
// each sum is the same single addition.
struct Sums {
    PeakLanes low;
    float high;
};
// The high split's sum comes out in lane 0, so that it is stored as it
// is; the low split's, and the peaking stage's values, in lane LOW.
#if defined(__aarch64__)
constexpr int LOW = 1;
Sums split_sums(Lanes b) {
    const Lanes sums = vpaddq_f32(b, b);  // high, low, high, low
    return {vget_low_f32(sums), sums[0]};
}
#elif EQ_LOOP_NEON
constexpr int LOW = 1;
Sums split_sums(Lanes b) {
    const PeakLanes sums = vpadd_f32(vget_low_f32(b), vget_high_f32(b));  // high, low
    return {sums, sums[0]};
}
#elif defined(__FMA__)
constexpr int LOW = 1;
Sums split_sums(Lanes b) {
    const Lanes sums = _mm_hadd_ps(b, b);  // high, low, high, low
    return {sums, sums[0]};
}
#elif defined(__x86_64__)
constexpr int LOW = 2;
Sums split_sums(Lanes b) {
    const Lanes sums = b + __builtin_shufflevector(b, b, 1, 0, 3, 2);  // high, high, low, low
    return {sums, sums[0]};
}
#else
constexpr int LOW = 0;
Sums split_sums(Lanes b) { return {PeakLanes{b[2] + b[3]}, b[0] + b[1]}; }
#endif

// The splits' inputs times their first-order taps: x into the low split's
// lanes, y (the peaking output, in lane LOW) into the high split's, each
// lane the product of its own split's input alone. NEON multiplies each
// half of the taps by its input, as a lane of a register, and joins the
// halves; elsewhere both inputs go into their lanes first (x86-64: with
// one shuffle).
#if EQ_LOOP_NEON
Lanes input_products(const LoopTaps& k, const float* x, PeakLanes y) {
    return vcombine_f32(vmul_lane_f32(vget_low_f32(k.in), y, LOW), vmul_n_f32(vget_high_f32(k.in), *x));
}
#elif defined(__x86_64__)
Lanes input_products(const LoopTaps& k, const float* x, PeakLanes y) {
    return k.in * __builtin_shufflevector(y, Lanes{*x}, LOW, LOW, 4, 4);
}
#else
Lanes input_products(const LoopTaps& k, const float* x, PeakLanes y) { return k.in * Lanes{y[LOW], y[LOW], *x, *x}; }
#endif

// Every lane of the taps times lane LOW of y, the peaking output.
#if EQ_LOOP_NEON
Lanes taps_times_lane(Lanes taps, PeakLanes y) { return vmulq_lane_f32(taps, y, LOW); }
#elif defined(__x86_64__)
Lanes taps_times_lane(Lanes taps, PeakLanes y) { return taps * __builtin_shufflevector(y, y, LOW, LOW, LOW, LOW); }
#else
Lanes taps_times_lane(Lanes taps, PeakLanes y) { return taps * y[LOW]; }
#endif

// The sections' arithmetic, each formula in one place. A recursion adds
// its older history terms first, so that the path from one of its values
// to the next is the last multiply-add alone. The input term is the
// previous input product plus or minus the current one (block_loop.hpp).
#if EQ_LOOP_NEON || defined(__x86_64__) || defined(__VSX__)
Lanes input_term(const LoopTaps& k, Lanes m, Lanes m1) { return mul_add(k.sign, m, m1); }
Lanes per_split(Lanes taps) { return taps; }
#else
// Lane by lane (a vector is four scalar registers): the same term without
// its multiply by +1 or -1, m1 + m in the low-pass lanes and m1 - m in the
// high-pass ones, exactly as rounded; and the taps a split's two branches
// share in one register each.
Lanes input_term(const LoopTaps&, Lanes m, Lanes m1) {
    return Lanes{m1[0] + m[0], m1[1] - m[1], m1[2] + m[2], m1[3] - m[3]};
}
Lanes per_split(Lanes taps) { return Lanes{taps[0], taps[0], taps[2], taps[2]}; }
#endif
Lanes first_order(const LoopTaps& k, Lanes p1, Lanes input) { return mul_add(per_split(k.pole), p1, input); }
Lanes second_input(const LoopTaps& k, Lanes r2, Lanes p) { return mul_add(per_split(k.minus_A2), r2, p); }
Lanes second_order(const LoopTaps& k, Lanes r1, Lanes input) { return mul_add(per_split(k.A1), r1, input); }
Lanes two_back_tap(const LoopTaps& k, Lanes r2) { return mul(k.outer, r2); }
Lanes older_taps(const LoopTaps& k, Lanes r1, Lanes two_back) { return mul_add(k.middle, r1, two_back); }
Lanes branch_out(const LoopTaps& k, Lanes r, Lanes older) { return mul_add(k.outer, r, older); }
PeakLanes peak_input(const LoopTaps& k, PeakLanes w2, PeakLanes v) { return peak_mul_add<PEAK_MINUS_A2>(k, w2, v); }
PeakLanes peak_recursion(const LoopTaps& k, PeakLanes w1, PeakLanes input) {
    return peak_mul_add<PEAK_MINUS_A1>(k, w1, input);
}
PeakLanes peak_two_back_tap(const LoopTaps& k, PeakLanes w2) { return mul(peak_lanes(k.peak_b2), w2); }
PeakLanes peak_older(const LoopTaps& k, PeakLanes w1, PeakLanes two_back) {
    return peak_mul_add<PEAK_A1>(k, w1, two_back);
}
PeakLanes peak_output(const LoopTaps& k, PeakLanes w, PeakLanes older) { return peak_mul_add<PEAK_B0>(k, w, older); }

// How many steps each section runs behind the step that takes a sample into
// the low split. A section reads the newest value of a recursion one step
// after it is made; on the path from one section to the next, the
// multiply-adds are a step apart but for a few pairs (and a triple at 4)
// within a step, which the step's order keeps apart:
//   0  input products
//   1  input term; first-order recursion
//   2  second-order input less the two-back feedback; second-order
//      recursion; the output taps on the one- and two-back values
//   3  output tap on the current value
//   4  each split's two branches added, the high split's sum stored;
//      peaking input less its two-back feedback; peaking recursion; the
//      feed-forward on the one- and two-back values
//   5  peaking output, into the high split's lanes in the next step
// Those the edge steps need by name:
constexpr std::uint32_t AT_PRODUCTS = 0;
constexpr std::uint32_t AT_FIRST = 1;
constexpr std::uint32_t AT_SECOND = 2;
constexpr std::uint32_t AT_SUM = 4;
constexpr std::uint32_t AT_PEAK = 4;
constexpr std::uint32_t AT_PEAK_OUT = 5;
// The high split takes a peaking output DELAY + 1 steps after it is made:
// the path from the low split's lanes through the peaking stage into the
// high split's lanes is the loop's one chain through all its sections, and
// the steps between give its latency room. TURN steps run a turn of the
// loop. Neither changes any value, only the order of the work; each is what
// the cycle models of the cores a version runs on favour (scripts/bench-cores).
#if EQ_LOOP_NEON
constexpr std::uint32_t DELAY = 1;
constexpr std::size_t TURN = 12;
#elif defined(__FMA__)
constexpr std::uint32_t DELAY = 3;
constexpr std::size_t TURN = 8;
#elif defined(__arm__)
constexpr std::uint32_t DELAY = 1;
constexpr std::size_t TURN = 8;
#else
constexpr std::uint32_t DELAY = 1;
constexpr std::size_t TURN = 6;
#endif
constexpr std::uint32_t LAG = AT_PEAK_OUT + 1 + DELAY;
// The chain's output for sample i is the high split's sum in step i + OUT.
constexpr std::uint32_t OUT = LAG + AT_SUM;

// The input of a section with no sample of the block.
constexpr float NO_INPUT = 0.0f;

// What runs from one step to the next.
struct Pipe {
    Lanes m;        // input products, newest
    Lanes m1;       // input products, one before
    Lanes p1;       // first-order recursion, newest
    Lanes r, r2;    // second-order recursion, newest and one before
    PeakLanes w, w2;  // peaking recursion, newest and one before
    Lanes older = {};   // output taps on the one- and two-back values
    Lanes branch = {};  // branch outputs, with their gains
    PeakLanes peak_older = {};  // peaking feed-forward on the one- and two-back values
    PeakLanes y[DELAY + 1] = {};  // peaking outputs, newest first: the last is the high split's next input
    PeakLanes high_in = {};     // the high split's last input, kept by the steps at a block's end
};

// The newest recursion values one step makes, for the caller to keep.
struct Histories {
    Lanes m, p, r;
    PeakLanes w;
};

// One step: x into the low split, and the high split's output (the
// chain's) into *out if STORE. The newest recursion values go into
// `newest`, what the other sections make into the pipe; `last` is the pipe
// as the step found it. The order is the registers' (a
// multiply-add leaves its result in its addend's register): every value is
// read for the last time by the operation that takes its register, so that
// where the compiler keeps this order no value needs a copy; and a
// multiply-add that another in the same step waits for comes early.
template <bool STORE>
[[gnu::always_inline]] inline void advance(Pipe& pipe, Histories& newest, const LoopTaps& k, const float* x,
                                           float* out) {
    const Pipe last = pipe;
    for (std::uint32_t d = DELAY; d > 0; --d) pipe.y[d] = last.y[d - 1];
    pipe.y[0] = peak_output(k, last.w, last.peak_older);
    const Sums sums = split_sums(last.branch);
    if (STORE) *out = sums.high;
    const PeakLanes peak_in = peak_input(k, last.w2, sums.low);
    pipe.peak_older = peak_older(k, last.w, peak_two_back_tap(k, last.w2));
    newest.w = peak_recursion(k, last.w, peak_in);
    pipe.branch = branch_out(k, last.r, last.older);
    newest.p = first_order(k, last.p1, input_term(k, last.m, last.m1));
    const Lanes second_in = second_input(k, last.r2, last.p1);
    pipe.older = older_taps(k, last.r, two_back_tap(k, last.r2));
    newest.r = second_order(k, last.r, second_in);
    newest.m = input_products(k, x, last.y[DELAY]);
}

// A step with every section on a sample of the block: x goes into the low
// split, and the chain's output for the sample OUT steps older into *out.
[[gnu::always_inline]] inline void full_step(Pipe& pipe, const LoopTaps& k, const float* x, float* out) {
    Histories newest;
    advance<true>(pipe, newest, k, x, out);
    pipe.m1 = pipe.m;
    pipe.m = newest.m;
    pipe.p1 = newest.p;
    pipe.r2 = pipe.r;
    pipe.r = newest.r;
    pipe.w2 = pipe.w;
    pipe.w = newest.w;
}

// Which sections of a step have a sample of the block, for the low split's
// lanes and the high split's.
struct Phase {
    bool low_in, high_in;          // the input products; the load of x
    bool low_first, high_first;    // the first-order recursion
    bool low_second, high_second;  // the second-order recursion
    bool peak;                     // the peaking recursion
    bool out;                      // the store
};

constexpr Phase phase(std::uint32_t j, std::uint32_t n) {
    // Unsigned: false before the block, too.
    const auto on = [&](std::uint32_t at, std::uint32_t lag) { return j - at - lag < n; };
    return {
        .low_in = on(AT_PRODUCTS, 0), .high_in = on(AT_PRODUCTS, LAG),
        .low_first = on(AT_FIRST, 0), .high_first = on(AT_FIRST, LAG),
        .low_second = on(AT_SECOND, 0), .high_second = on(AT_SECOND, LAG),
        .peak = on(AT_PEAK, 0),
        .out = on(OUT, 0),
    };
}

[[gnu::always_inline]] inline LaneMask lanes_on(bool low_split, bool high_split) {
    const std::int32_t l = low_split ? -1 : 0, h = high_split ? -1 : 0;
    return LaneMask{h, h, l, l};
}

// Step j of a block, with sections that have no sample of the block: they
// keep their histories, so that a section's first sample finds the block's.
// Where the phase is a constant, all of this folds away but the selects it
// needs.
[[gnu::always_inline]] inline void edge_step(Pipe& pipe, const LoopTaps& k, const float* in, float* out,
                                             std::uint32_t j, const Phase& p) {
    Histories newest;
    if (p.high_in) pipe.high_in = pipe.y[DELAY];
    const float* x = p.low_in ? in + j : &NO_INPUT;
    if (p.out) advance<true>(pipe, newest, k, x, out + (j - OUT));
    else advance<false>(pipe, newest, k, x, out);

    const LaneMask m_on = lanes_on(p.low_in, p.high_in);
    pipe.m1 = m_on ? pipe.m : pipe.m1;
    pipe.m = m_on ? newest.m : pipe.m;
    pipe.p1 = lanes_on(p.low_first, p.high_first) ? newest.p : pipe.p1;
    const LaneMask r_on = lanes_on(p.low_second, p.high_second);
    pipe.r2 = r_on ? pipe.r : pipe.r2;
    pipe.r = r_on ? newest.r : pipe.r;
    pipe.w2 = p.peak ? pipe.w : pipe.w2;
    pipe.w = p.peak ? newest.w : pipe.w;
}

// Every section works on a sample of the block from this step on, until
// the low split has taken the block's last sample.
constexpr std::uint32_t FULL = OUT;
// Any block at least this long: its first steps, and its last ones counted
// from its end, have phases that do not depend on its length.
constexpr std::uint32_t LONG = 1u << 20;

// Steps first + J of a block of at least FULL samples, phases
// phase(phase_of_first + J, LONG) and constant.
template <std::uint32_t phase_of_first, std::uint32_t... J>
[[gnu::always_inline]] inline void edge_steps(Pipe& pipe, const LoopTaps& k, const float* in, float* out,
                                              std::uint32_t first, std::integer_sequence<std::uint32_t, J...>) {
    (edge_step(pipe, k, in, out, first + J, phase(phase_of_first + J, LONG)), ...);
}

// A turn of N steps, each pointer moving on.
template <std::size_t N>
[[gnu::always_inline]] inline void steps(Pipe& pipe, const LoopTaps& k, const float*& x, float*& y) {
    for (std::size_t i = 0; i < N; ++i) full_step(pipe, k, x + i, y + i);
    x += N;
    y += N;
}

PeakLanes every_lane(float v) {
    return peak_lanes(Lanes{v, v, v, v});
}

// The shortest block that goes through the pipeline; any shorter goes
// through short_block below. It is where the pipeline's edge steps start to
// cost less than the short path's wait for each sample's way through the
// chain, as measured on the cores each version is for (docs/performance.md):
// from its own length on AArch64 (in-order cores hide little of that wait)
// and in the SSE2 version, a few samples later with FMA.
#if defined(__FMA__)
constexpr std::uint32_t PIPELINED = 16;
#else
constexpr std::uint32_t PIPELINED = FULL;
#endif
static_assert(PIPELINED >= FULL, "the pipeline needs a block of at least its own length");

// A short block in two passes: the low split over all its samples, then
// the peaking stage and the high split. Within a pass only its own
// recursions link one sample to the next, so consecutive samples overlap
// wherever the processor can overlap them, and the block costs its
// samples' work and one sample's latency through the chain, without the
// pipeline's edge steps. Each split runs on a vector of its own, its
// branches in their lanes of the loop's layout (the other lanes compute
// values that are never used), with the steps' arithmetic.
[[gnu::noinline]] void short_block(LoopHistories& h, const LoopTaps& taps, const float* in, float* out,
                                   std::uint32_t n) {
    const LoopTaps k = taps;  // by value: no store to out can change them
    struct Split {
        Lanes m1, p1, r1, r2;
        Sums advance(const LoopTaps& k, Lanes m) {
            const Lanes p = first_order(k, p1, input_term(k, m, m1));
            const Lanes r = second_order(k, r1, second_input(k, r2, p));
            const Lanes branches = branch_out(k, r, older_taps(k, r1, two_back_tap(k, r2)));
            *this = {.m1 = m, .p1 = p, .r1 = r, .r2 = r1};
            return split_sums(branches);
        }
    };
    PeakLanes between[PIPELINED];  // the low split's outputs
    float x = h.u1[2];
    Split low{.m1 = mul(k.in, x), .p1 = h.p1, .r1 = h.r1, .r2 = h.r2};
    PeakLanes w1 = every_lane(h.w1), w2 = every_lane(h.w2);
    PeakLanes y = every_lane(h.u1[0]);
    Split high{.m1 = taps_times_lane(k.in, y), .p1 = h.p1, .r1 = h.r1, .r2 = h.r2};
    const auto peak_and_high = [&](PeakLanes v) {
        const PeakLanes w = peak_recursion(k, w1, peak_input(k, w2, v));
        y = peak_output(k, w, peak_older(k, w1, peak_two_back_tap(k, w2)));
        w2 = w1;
        w1 = w;
        return high.advance(k, taps_times_lane(k.in, y)).high;
    };
    if (n == 1) {
        x = in[0];
        out[0] = peak_and_high(low.advance(k, mul(k.in, x)).low);
    } else {
        // Loops, not unrolled: a dozen samples at most, in little code.
#pragma GCC unroll 1
        for (std::uint32_t i = 0; i < n; ++i) {
            x = in[i];  // all read before out is written, which may be the same buffer
            between[i] = low.advance(k, mul(k.in, x)).low;
        }
#pragma GCC unroll 1
        for (std::uint32_t i = 0; i < n; ++i) out[i] = peak_and_high(between[i]);
    }
    const LaneMask high_lanes = lanes_on(false, true);
    h = {.u1 = Lanes{y[LOW], y[LOW], x, x}, .p1 = high_lanes ? high.p1 : low.p1,
         .r1 = high_lanes ? high.r1 : low.r1, .r2 = high_lanes ? high.r2 : low.r2, .w1 = w1[LOW], .w2 = w2[LOW]};
}

}  // namespace

void run_block_loop(LoopHistories& h, const LoopTaps& taps, const float* in, float* out, std::uint32_t n) {
    if (n < PIPELINED) {
        short_block(h, taps, in, out, n);
        return;
    }
    // By value: no store to out can change them, so they stay in registers.
    const LoopTaps k = taps;
    const float low_u1 = h.u1[2];
    Pipe pipe{.m = input_products(k, &low_u1, every_lane(h.u1[0])), .m1 = {}, .p1 = h.p1, .r = h.r1, .r2 = h.r2,
              .w = every_lane(h.w1), .w2 = every_lane(h.w2)};
    const auto ends = std::make_integer_sequence<std::uint32_t, FULL>{};
    edge_steps<0>(pipe, k, in, out, 0, ends);
    const float* x = in + FULL;
    float* y = out;
    const float* const end = in + n;
    for (const float* const last = end - TURN; x <= last;) steps<TURN>(pipe, k, x, y);
    while (x < end) steps<1>(pipe, k, x, y);
    // Read before the last steps write over it, where in and out are one.
    const float last_in = in[n - 1];
    // From step n on, the last FULL steps.
    edge_steps<LONG>(pipe, k, in, out, n, ends);
    const float high_in = pipe.high_in[LOW];
    h = {.u1 = Lanes{high_in, high_in, last_in, last_in}, .p1 = pipe.p1, .r1 = pipe.r, .r2 = pipe.r2,
         .w1 = pipe.w[LOW], .w2 = pipe.w2[LOW]};
}

}  // namespace EQ_LOOP_VARIANT
}  // namespace eq
