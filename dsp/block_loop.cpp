// The chain's per-sample loop, software-pipelined.
//
// One step runs every section of the chain once, each on a different
// sample: a section takes what the section before it made in the previous
// step. So no multiply-add in a step waits for another of the same step,
// and the only chains from one step to the next are the recursions' own,
// one multiply-add each; in-order cores issue a step without stalls and
// out-of-order cores overlap little. The high split (lanes 1 and 3) runs
// LAG samples behind the low split (lanes 0 and 2): its input, the peaking
// stage's output, waits in `out` until then.
//
// At the start and the end of a block some sections have no sample of the
// block to work on; those steps keep each such section's histories as they
// are, and the high split's lanes apart from the low split's. A block too
// short for that goes sample by sample through the sections in order.
// Every sample of every block passes each section once, with the same
// arithmetic (every rounding is written out, none left to the compiler), so
// the output does not depend on how a signal is cut into blocks, and the
// histories a block leaves are the stages' own.
//
// This file is built once per instruction set (block_loop.hpp): it defines
// nothing outside its own namespace but run_block_loop, so no inline
// function built for one instruction set can stand in for another's.

#include "block_loop.hpp"

#include <utility>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__FMA__)
#include <immintrin.h>
#endif

#if EQ_LOOP_FUSED != (defined(__aarch64__) || defined(__FMA__))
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

// a * b + c: one rounding where the processor fuses multiply-adds, two
// where it does not (this file is built without contraction, so the
// compiler never chooses for itself).
#if defined(__aarch64__)
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return vfmaq_f32(c, a, b); }
float mul_add(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
#elif defined(__FMA__)
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return _mm_fmadd_ps(a, b, c); }
float mul_add(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
#else
Lanes mul_add(Lanes a, Lanes b, Lanes c) { return a * b + c; }
float mul_add(float a, float b, float c) { return a * b + c; }
#endif

// The sections' arithmetic, each formula in one place. A recursion adds
// its older history term first, so that the path from one of its values to
// the next is the last multiply-add alone.
Lanes input_term(const LoopTaps& k, Lanes u, Lanes u1) { return mul_add(k.in, u, k.prev_in * u1); }
Lanes first_order(const LoopTaps& k, Lanes p1, Lanes input) { return mul_add(k.pole, p1, input); }
Lanes second_input(const LoopTaps& k, Lanes r2, Lanes p) { return mul_add(k.minus_A2, r2, p); }
Lanes second_order(const LoopTaps& k, Lanes r1, Lanes input) { return mul_add(k.A1, r1, input); }
Lanes older_taps(const LoopTaps& k, Lanes r2, Lanes r1) { return mul_add(k.outer, r2, k.middle * r1); }
Lanes branch_out(const LoopTaps& k, Lanes r, Lanes older) { return mul_add(k.outer, r, older); }
// Lane 0: the low split's output, lane 1: the high split's.
Lanes split_sums(Lanes branches) { return branches + __builtin_shufflevector(branches, branches, 2, 3, 0, 1); }
float peak_input(const LoopTaps& k, float w2, float v) { return mul_add(k.minus_a2, w2, v); }
float peak_recursion(const LoopTaps& k, float w1, float input) { return mul_add(k.minus_a1, w1, input); }
float peak_older(const LoopTaps& k, float w2, float w1) { return mul_add(k.b2, w2, k.a1 * w1); }
float peak_output(const LoopTaps& k, float w, float older) { return mul_add(k.b0, w, older); }

// How many steps each section runs behind the step that takes a sample into
// the low split (a section that read what another made in the same step
// would wait for it; one step apart it never does):
//   0  input term, from the input and the previous input
//   1  first-order recursion
//   2  second-order input less the two-back feedback
//   3  second-order recursion, and the output taps on its older values
//   4  output taps on the current value
//   5  each split's two branches added; peaking input less its two-back feedback
//   6  peaking recursion, and its feed-forward on the older values
//   7  peaking output, into out
// Those the edge steps need by name:
constexpr std::uint32_t AT_INPUT = 0;
constexpr std::uint32_t AT_FIRST = 1;
constexpr std::uint32_t AT_SECOND = 3;
constexpr std::uint32_t AT_SUM = 5;
constexpr std::uint32_t AT_PEAK = 6;
constexpr std::uint32_t AT_PEAK_OUT = 7;
// The high split takes a peaking output once it is in out.
constexpr std::uint32_t LAG = AT_PEAK_OUT + 1;
// Every section works on a sample of the block from this step on, until
// the low split has taken the block's last sample.
constexpr std::uint32_t FULL = LAG + AT_SUM;

// Two of every kind of history, the newest and the one before, in slots 0
// and 1 that trade places each step: step j keeps its newest in slot j % 2
// and writes the next one over the older, so no value is copied.
struct Pipe {
    Lanes u1;        // previous input
    Lanes p1;        // previous first-order output
    Lanes r[2];      // second-order recursion
    float w[2];      // peaking recursion
    // Made by one step for the next.
    Lanes in_term = {};    // first-order input terms
    Lanes second_in = {};  // second-order input less the two-back feedback
    Lanes older = {};      // output taps on the one- and two-back values
    Lanes branch = {};     // branch outputs, with their gains
    float peak_in = 0.0f;  // peaking input less the two-back feedback
    float peak_ff = 0.0f;  // peaking feed-forward on the one- and two-back values
};

// What one step makes, from the step before's Pipe and this step's inputs:
// x into the low split, y (a peaking output LAG samples old) into the high.
struct Step {
    Lanes u, p1, r, in_term, second_in, older, branch;
    float w, peak_in, peak_ff;
    float high_out;  // the high split's output: the chain's
    float peak_out;  // the peaking stage's output
};

template <int newer>
[[gnu::always_inline]] inline Step advance(const Pipe& c, const LoopTaps& k, float x, float y) {
    const Lanes rn = c.r[newer], ro = c.r[1 - newer];
    const float wn = c.w[newer], wo = c.w[1 - newer];
    Step s;
    const Lanes sums = split_sums(c.branch);
    s.u = Lanes{x, y, x, y};
    s.high_out = sums[1];
    s.peak_out = peak_output(k, wn, c.peak_ff);
    s.peak_ff = peak_older(k, wo, wn);
    s.w = peak_recursion(k, wn, c.peak_in);
    s.peak_in = peak_input(k, wn, sums[0]);
    s.branch = branch_out(k, rn, c.older);
    s.older = older_taps(k, ro, rn);
    s.r = second_order(k, rn, c.second_in);
    s.p1 = first_order(k, c.p1, c.in_term);
    s.second_in = second_input(k, rn, c.p1);
    s.in_term = input_term(k, s.u, c.u1);
    return s;
}

[[gnu::always_inline]] inline void carry(Pipe& c, const Step& s) {
    c.in_term = s.in_term;
    c.second_in = s.second_in;
    c.older = s.older;
    c.branch = s.branch;
    c.peak_in = s.peak_in;
    c.peak_ff = s.peak_ff;
}

// A step with every section on a sample of the block: step j, NEWER = j % 2.
template <int NEWER>
[[gnu::always_inline]] inline void full_step(Pipe& c, const LoopTaps& k, const float* in, float* out,
                                              std::uint32_t j) {
    const Step s = advance<NEWER>(c, k, in[j], out[j - LAG]);
    out[j - AT_PEAK_OUT] = s.peak_out;
    out[j - LAG - AT_SUM] = s.high_out;
    c.u1 = s.u;
    c.p1 = s.p1;
    c.r[1 - NEWER] = s.r;
    c.w[1 - NEWER] = s.w;
    carry(c, s);
}

// Which sections of a step have a sample of the block, for the low split's
// lanes and the high split's, and which recursions take their newest
// history value in it (edge_step).
struct Phase {
    bool low_in, high_in;                // the input term; the loads of x and y
    bool low_first, high_first;          // the first-order recursion
    bool low_second, high_second;        // the second-order recursion
    bool low_second_start, high_second_start;
    bool peak, peak_start;               // the peaking recursion
    bool peak_out, high_out;             // the stores
};

constexpr Phase phase(std::uint32_t j, std::uint32_t n) {
    // Unsigned: false before the block, too.
    const auto on = [&](std::uint32_t at, std::uint32_t lag) { return j - at - lag < n; };
    const auto start = [&](std::uint32_t at, std::uint32_t lag) { return j + 1 == at + lag; };
    return {
        .low_in = on(AT_INPUT, 0), .high_in = on(AT_INPUT, LAG),
        .low_first = on(AT_FIRST, 0), .high_first = on(AT_FIRST, LAG),
        .low_second = on(AT_SECOND, 0), .high_second = on(AT_SECOND, LAG),
        .low_second_start = start(AT_SECOND, 0), .high_second_start = start(AT_SECOND, LAG),
        .peak = on(AT_PEAK, 0), .peak_start = start(AT_PEAK, 0),
        .peak_out = on(AT_PEAK_OUT, 0), .high_out = on(AT_SUM, LAG),
    };
}

[[gnu::always_inline]] inline LaneMask lanes_on(bool low_split, bool high_split) {
    const std::int32_t l = low_split ? -1 : 0, h = high_split ? -1 : 0;
    return LaneMask{l, h, l, h};
}

// Step j of a block, with sections that have no sample of the block: they
// keep their histories. A recursion read one step ahead of its update (the
// second-order and the peaking ones) takes its newest history value in the
// step where the sample just before the block would have been updated, so
// that it is there, one step late, exactly when the block's first sample
// needs it. Where the phase is a constant, all of this folds away but the
// selects it needs.
template <int newer>
[[gnu::always_inline]] inline void edge_step(Pipe& c, const LoopHistories& h, const LoopTaps& k, const float* in,
                                             float* out, std::uint32_t j, const Phase& p) {
    const Step s = advance<newer>(c, k, p.low_in ? in[j] : 0.0f, p.high_in ? out[j - LAG] : 0.0f);
    if (p.peak_out) out[j - AT_PEAK_OUT] = s.peak_out;
    if (p.high_out) out[j - LAG - AT_SUM] = s.high_out;

    c.u1 = lanes_on(p.low_in, p.high_in) ? s.u : c.u1;
    c.p1 = lanes_on(p.low_first, p.high_first) ? s.p1 : c.p1;

    const LaneMask r_on = lanes_on(p.low_second, p.high_second);
    const LaneMask r_start = lanes_on(p.low_second_start, p.high_second_start);
    const Lanes rn = c.r[newer], ro = c.r[1 - newer];
    c.r[1 - newer] = r_on ? s.r : r_start ? h.r1 : rn;
    c.r[newer] = (r_on | r_start) ? rn : ro;

    const float wn = c.w[newer], wo = c.w[1 - newer];
    c.w[1 - newer] = p.peak ? s.w : p.peak_start ? h.w1 : wn;
    c.w[newer] = (p.peak || p.peak_start) ? wn : wo;

    carry(c, s);
}

// Full steps run in pairs from this even step on (slot 0 newest, as at the start).
constexpr std::uint32_t FIRST_FULL = FULL + FULL % 2;
// Any block at least this long: its first steps, and its last ones counted
// from its end, have phases that do not depend on its length.
constexpr std::uint32_t LONG = 1u << 20;

// Steps first + J of a block of at least FIRST_FULL samples, phases
// phase(phase_of_first + J, LONG) and constant.
template <std::uint32_t phase_of_first, int parity_of_first, std::uint32_t... J>
[[gnu::always_inline]] inline void edge_steps(Pipe& c, const LoopHistories& h, const LoopTaps& k, const float* in,
                                              float* out, std::uint32_t first, std::integer_sequence<std::uint32_t, J...>) {
    (edge_step<(parity_of_first + J) % 2>(c, h, k, in, out, first + J, phase(phase_of_first + J, LONG)), ...);
}

// A block shorter than FIRST_FULL, sample after sample through the sections
// in order: the same arithmetic as the steps, without the steps at the edges.
// Each split is run on all four lanes and keeps the histories of its own.
[[gnu::noinline]] void short_block(LoopHistories& h, const LoopTaps& k, const float* in, float* out,
                                   std::uint32_t n) {
    const auto split = [&](float x, LaneMask own) {
        const Lanes u = Lanes{x, x, x, x};
        const Lanes p = first_order(k, h.p1, input_term(k, u, h.u1));
        const Lanes r = second_order(k, h.r1, second_input(k, h.r2, p));
        const Lanes branches = branch_out(k, r, older_taps(k, h.r2, h.r1));
        h.u1 = own ? u : h.u1;
        h.p1 = own ? p : h.p1;
        h.r2 = own ? h.r1 : h.r2;
        h.r1 = own ? r : h.r1;
        return split_sums(branches);
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        const float v = split(in[i], lanes_on(true, false))[0];
        const float w = peak_recursion(k, h.w1, peak_input(k, h.w2, v));
        const float y = peak_output(k, w, peak_older(k, h.w2, h.w1));
        h.w2 = h.w1;
        h.w1 = w;
        out[i] = split(y, lanes_on(false, true))[1];
    }
}

}  // namespace

void run_block_loop(LoopHistories& h, const LoopTaps& taps, const float* in, float* out, std::uint32_t n) {
    if (n < FIRST_FULL) {
        short_block(h, taps, in, out, n);
        return;
    }
    // By value: no store to out can change them, so they stay in registers.
    const LoopTaps k = taps;
    // The newest second-order and peaking values start one behind (edge_step).
    Pipe c{.u1 = h.u1, .p1 = h.p1, .r = {h.r2, h.r2}, .w = {h.w2, h.w2}};
    const auto ends = std::make_integer_sequence<std::uint32_t, FULL>{};
    edge_steps<0, 0>(c, h, k, in, out, 0, std::make_integer_sequence<std::uint32_t, FIRST_FULL>{});
    // Four steps a turn: with their histories in trading slots no value
    // is copied, and the compiler has four steps to interleave.
    std::uint32_t j = FIRST_FULL;
    for (; j + 4 <= n; j += 4) {
        full_step<0>(c, k, in, out, j);
        full_step<1>(c, k, in, out, j + 1);
        full_step<0>(c, k, in, out, j + 2);
        full_step<1>(c, k, in, out, j + 3);
    }
    if (j + 2 <= n) {
        full_step<0>(c, k, in, out, j);
        full_step<1>(c, k, in, out, j + 1);
        j += 2;
    }
    // From step n on, the last FULL steps; n odd leaves one full step.
    if (j < n) {
        full_step<0>(c, k, in, out, j);
        edge_steps<LONG, 1>(c, h, k, in, out, n, ends);
    } else {
        edge_steps<LONG, 0>(c, h, k, in, out, n, ends);
    }
    const int newest = int((n + FULL) % 2);
    h = {.u1 = c.u1, .p1 = c.p1, .r1 = c.r[newest], .r2 = c.r[1 - newest], .w1 = c.w[newest], .w2 = c.w[1 - newest]};
}

}  // namespace EQ_LOOP_VARIANT
}  // namespace eq
