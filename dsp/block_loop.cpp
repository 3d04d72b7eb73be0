// The chain's per-sample loop, software-pipelined, written once against the
// kit of lane arithmetic (kit.hpp) that its object is built with.
//
// One step runs every section of the chain once, each on a different
// sample: a section takes what the section before it made in an earlier
// step. So the multiply-adds of a step hardly wait for one another, and the
// only chains from one step to the next are the recursions' own, one
// multiply-add each; in-order cores issue a step with few stalls and
// out-of-order cores overlap little. The high split (lanes 0 and 1) runs
// HIGH_SPLIT_LAG steps behind the low split (lanes 2 and 3): its input is a
// peaking output a few steps old, taken straight from its register.
//
// At the start and the end of a block some sections have no sample of the
// block to work on; those steps keep each such section's histories as they
// are, and the high split's lanes apart from the low split's. A block too
// short for those steps to pay goes through the sections in three stages a
// sample apart instead (short_block). Every sample of every block passes each section
// once, with the same arithmetic (every rounding is written out, none left
// to the compiler): exactly chain_sample's (chain.hpp), so the output does
// not depend on how a signal is cut into blocks, and the histories a block
// leaves are the stages' own.
//
// This file is built once per version (loop_version.hpp), with the
// version's name as EQ_LOOP_NAMESPACE: it defines nothing outside that
// namespace but internal names, so no inline function built for one
// instruction set can stand in for another's.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "kit.hpp"
#include "loop_version.hpp"

namespace eq::EQ_LOOP_NAMESPACE {

static_assert(kit::FUSED == EQ_LOOP_FUSED, "the version's rounding (cmake/targets.txt) is not its kit's");

namespace {

using kit::Peak;
using kit::PEAK_LANE;

// The sections' arithmetic, each a split's or the peaking stage's recursion
// or tap, on the lanes the kit gives them with the block's taps, or on one
// branch's float with that branch's own (a short path that computes branch
// by branch). The second-order recursion takes its older history terms
// first, so that the path from one of its values to the next is the last
// multiply-add alone.
template <class Taps, class V>
V first_order(const Taps& taps, V p1, V input) {
    return kit::mul_add(kit::per_split(taps.pole), p1, input);
}
template <class Taps, class V>
V second_input(const Taps& taps, V r2, V p) {
    return kit::mul_add(kit::per_split(taps.minus_A2), r2, p);
}
template <class Taps, class V>
V second_order(const Taps& taps, V r1, V input) {
    return kit::mul_add(kit::per_split(taps.A1), r1, input);
}
template <class Taps, class V>
V two_back_tap(const Taps& taps, V r2) {
    return kit::mul(taps.outer, r2);
}
template <class Taps, class V>
V older_taps(const Taps& taps, V r1, V two_back) {
    return kit::mul_add(taps.middle, r1, two_back);
}
template <class Taps, class V>
V branch_out(const Taps& taps, V r, V older) {
    return kit::mul_add(taps.outer, r, older);
}
Peak peak_input(const LoopTaps& taps, Peak w2, Peak v) { return kit::peak_mul_add<PEAK_MINUS_A2>(taps, w2, v); }
Peak peak_recursion(const LoopTaps& taps, Peak w1, Peak input) {
    return kit::peak_mul_add<PEAK_MINUS_A1>(taps, w1, input);
}
Peak peak_two_back_tap(const LoopTaps& taps, Peak w2) { return kit::mul(kit::peak_lanes(taps.peak_b2), w2); }
Peak peak_older(const LoopTaps& taps, Peak w1, Peak two_back) { return kit::peak_mul_add<PEAK_A1>(taps, w1, two_back); }
Peak peak_output(const LoopTaps& taps, Peak w, Peak older) { return kit::peak_mul_add<PEAK_B0>(taps, w, older); }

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
// The high split takes a peaking output kit::PEAK_DELAY + 1 steps after it
// is made: the path from the low split's lanes through the peaking stage
// into the high split's lanes is the loop's one chain through all its
// sections, and the steps between give its latency room. Neither that
// delay nor the steps of a turn (kit::TURN_STEPS) changes any value, only
// the order of the work.
constexpr std::uint32_t HIGH_SPLIT_LAG = AT_PEAK_OUT + 1 + kit::PEAK_DELAY;
// The chain's output for sample i is the high split's sum in step
// i + OUTPUT_LAG.
constexpr std::uint32_t OUTPUT_LAG = HIGH_SPLIT_LAG + AT_SUM;

// The input of a section with no sample of the block.
constexpr float NO_INPUT = 0.0f;

// What runs from one step to the next.
struct Pipe {
    Lanes m;                                  // input products, newest
    Lanes m1;                                 // input products, one before
    Lanes p1;                                 // first-order recursion, newest
    Lanes r, r2;                              // second-order recursion, newest and one before
    Peak w, w2;                               // peaking recursion, newest and one before
    Lanes older = {};                         // output taps on the one- and two-back values
    Lanes branch = {};                        // branch outputs, with their gains
    Peak peak_older = {};                     // peaking feed-forward on the one- and two-back values
    Peak peak_out[kit::PEAK_DELAY + 1] = {};  // peaking outputs, newest first: the last is the high split's next input
    Peak high_in = {};                        // the high split's last input, kept by the steps at a block's end
};

// The newest recursion values one step makes, for the caller to keep.
struct Newest {
    Lanes m, p, r;
    Peak w;
};

// One step: x into the low split, and the high split's output (the
// chain's) into *out if STORE. The newest recursion values go into
// `newest`, what the other sections make into the pipe; `last` is the pipe
// as the step found it. The order is the registers' (a multiply-add leaves
// its result in its addend's register): every value is read for the last
// time by the operation that takes its register, so that where the
// compiler keeps this order no value needs a copy; and a multiply-add that
// another in the same step waits for comes early.
template <bool STORE, class Input>
[[gnu::always_inline]] inline void step(Pipe& pipe, Newest& newest, const LoopTaps& taps, Input x, float* out) {
    const Pipe last = pipe;
    for (std::uint32_t d = kit::PEAK_DELAY; d > 0; --d) pipe.peak_out[d] = last.peak_out[d - 1];
    pipe.peak_out[0] = peak_output(taps, last.w, last.peak_older);
    const SplitSums<Peak> sums = kit::split_sums(last.branch);
    if (STORE) *out = sums.high;
    const Peak peak_in = peak_input(taps, last.w2, sums.low);
    pipe.peak_older = peak_older(taps, last.w, peak_two_back_tap(taps, last.w2));
    newest.w = peak_recursion(taps, last.w, peak_in);
    pipe.branch = branch_out(taps, last.r, last.older);
    newest.p = first_order(taps, last.p1, kit::input_term(taps, last.m, last.m1));
    const Lanes second_in = second_input(taps, last.r2, last.p1);
    pipe.older = older_taps(taps, last.r, two_back_tap(taps, last.r2));
    newest.r = second_order(taps, last.r, second_in);
    newest.m = kit::input_products(taps, x, last.peak_out[kit::PEAK_DELAY]);
}

// A step with every section on a sample of the block: x goes into the low
// split, and the chain's output for the sample OUTPUT_LAG steps older into
// *out.
template <class Input>
[[gnu::always_inline]] inline void full_step(Pipe& pipe, const LoopTaps& taps, Input x, float* out) {
    Newest newest;
    step<true>(pipe, newest, taps, x, out);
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
        .low_in = on(AT_PRODUCTS, 0),
        .high_in = on(AT_PRODUCTS, HIGH_SPLIT_LAG),
        .low_first = on(AT_FIRST, 0),
        .high_first = on(AT_FIRST, HIGH_SPLIT_LAG),
        .low_second = on(AT_SECOND, 0),
        .high_second = on(AT_SECOND, HIGH_SPLIT_LAG),
        .peak = on(AT_PEAK, 0),
        .out = on(OUTPUT_LAG, 0),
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
[[gnu::always_inline]] inline void edge_step(Pipe& pipe, const LoopTaps& taps, const float* in, float* out,
                                             std::uint32_t j, const Phase& p) {
    Newest newest;
    if (p.high_in) pipe.high_in = pipe.peak_out[kit::PEAK_DELAY];
    const float* x = p.low_in ? in + j : &NO_INPUT;
    if (p.out) step<true>(pipe, newest, taps, x, out + (j - OUTPUT_LAG));
    else step<false>(pipe, newest, taps, x, out);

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

// The steps at each end of a block with some section idle: from step
// EDGE_STEPS on every section works on a sample of the block, until the
// low split has taken the block's last sample.
constexpr std::uint32_t EDGE_STEPS = OUTPUT_LAG;
// Any block at least this long: its first steps, and its last ones counted
// from its end, have phases that do not depend on its length.
constexpr std::uint32_t LONG_BLOCK = 1u << 20;

// Steps first + J of a block of at least EDGE_STEPS samples, phases
// phase(phase_of_first + J, LONG_BLOCK) and constant.
template <std::uint32_t phase_of_first, std::uint32_t... J>
[[gnu::always_inline]] inline void edge_steps(Pipe& pipe, const LoopTaps& taps, const float* in, float* out,
                                              std::uint32_t first, std::integer_sequence<std::uint32_t, J...>) {
    (edge_step(pipe, taps, in, out, first + J, phase(phase_of_first + J, LONG_BLOCK)), ...);
}

// The steps that take one load of inputs, each from its lane.
template <std::size_t... K>
[[gnu::always_inline]] inline void steps_of_load(Pipe& pipe, const LoopTaps& taps, kit::Inputs inputs, float* out,
                                                 std::index_sequence<K...>) {
    (full_step(pipe, taps, kit::input_lane<K>(inputs), out + K), ...);
}

// A turn of N steps, each pointer moving on. Where the kit loads its
// inputs a few at a time, each load comes before the steps that take them
// store, as a step reads its own input before it stores.
template <std::size_t N>
[[gnu::always_inline]] inline void turn(Pipe& pipe, const LoopTaps& taps, const float*& x, float*& out) {
    if constexpr (kit::INPUTS_A_LOAD > 1 && N % kit::INPUTS_A_LOAD == 0) {
        for (std::size_t i = 0; i < N; i += kit::INPUTS_A_LOAD)
            steps_of_load(pipe, taps, kit::load_inputs(x + i), out + i, std::make_index_sequence<kit::INPUTS_A_LOAD>{});
    } else {
        for (std::size_t i = 0; i < N; ++i) full_step(pipe, taps, x + i, out + i);
    }
    x += N;
    out += N;
}

Peak all_peak_lanes(float v) { return kit::peak_lanes(Lanes{v, v, v, v}); }

// The shortest block that goes through the pipeline; any shorter goes
// through short_block below. It is where the pipeline's edge steps start to
// cost less than the short path's wait for each sample's way through the
// chain, as measured on the cores each version is for (docs/performance.md).
constexpr std::uint32_t SHORTEST_PIPELINED_BLOCK = std::max(kit::SHORTEST_PIPELINED_BLOCK, EDGE_STEPS);

// A split's sections in the short path, on one vector of the loop's layout
// or on one branch's float (V), with taps to match: its branch outputs for
// an input product m and the input term made from it.
template <class V>
struct SplitSections {
    V m1, p1, r1, r2;

    template <class Taps>
    V take(const Taps& taps, V m, V term) {
        const V p = first_order(taps, p1, term);
        const V r = second_order(taps, r1, second_input(taps, r2, p));
        const V out = branch_out(taps, r, older_taps(taps, r1, two_back_tap(taps, r2)));
        m1 = m;
        p1 = p;
        r2 = r1;
        r1 = r;
        return out;
    }
};

// A split of the short path as a vector of the loop's layout: its branches
// in their lanes (the other split's lanes compute values that are never
// used).
struct LaneSplit {
    SplitSections<Lanes> sections;

    // Both splits start from the same histories, each in its own lanes.
    static LaneSplit start(const LoopTaps& taps, const LoopHistories& histories, bool) {
        return {{.m1 = kit::mul(taps.in, histories.u1), .p1 = histories.p1, .r1 = histories.r1, .r2 = histories.r2}};
    }
    SplitSums<Peak> take(const LoopTaps& taps, Lanes m) {
        return kit::split_sums(sections.take(taps, m, kit::input_term(taps, m, sections.m1)));
    }
    Peak low(const LoopTaps& taps, float x) { return take(taps, kit::mul(taps.in, x)).low; }
    float high(const LoopTaps& taps, Peak y) { return take(taps, kit::taps_times_lane(taps.in, y)).high; }
    // Its lanes of the histories: the high split's (0 and 1) or the low
    // split's (2 and 3).
    void keep(LoopHistories& histories, bool high_split) const {
        const LaneMask mine = lanes_on(!high_split, high_split);
        histories.p1 = mine ? sections.p1 : histories.p1;
        histories.r1 = mine ? sections.r1 : histories.r1;
        histories.r2 = mine ? sections.r2 : histories.r2;
    }
};

// A split of the short path branch by branch, in floats: where a vector is
// four scalar registers, the lanes of the other split would take registers
// the taps and histories need. (A template, so that only such a kit
// instantiates it.)
template <class Float>
struct BranchSplit {
    struct Taps {
        Float in, pole, minus_A2, A1, outer, middle;
    };
    struct Branch {
        Taps taps;
        SplitSections<Float> sections;

        // The branch's output for input x; a high-pass branch's input term
        // is its previous input product less the current one (kit::input_term).
        Float take(Float x, bool high_pass) {
            const Float m = kit::mul(taps.in, x);
            return sections.take(taps, m, high_pass ? sections.m1 - m : sections.m1 + m);
        }
    };
    Branch low_pass, high_pass;

    static Branch start(const LoopTaps& taps, const LoopHistories& histories, int lane) {
        return {.taps = {.in = taps.in[lane],
                         .pole = taps.pole[lane],
                         .minus_A2 = taps.minus_A2[lane],
                         .A1 = taps.A1[lane],
                         .outer = taps.outer[lane],
                         .middle = taps.middle[lane]},
                .sections = {.m1 = kit::mul(Float{taps.in[lane]}, Float{histories.u1[lane]}),
                             .p1 = histories.p1[lane],
                             .r1 = histories.r1[lane],
                             .r2 = histories.r2[lane]}};
    }
    static BranchSplit start(const LoopTaps& taps, const LoopHistories& histories, bool high_split) {
        const int lane = high_split ? 0 : 2;  // its low-pass branch's in the layout
        return {start(taps, histories, lane), start(taps, histories, lane + 1)};
    }
    Float take(Float x) { return low_pass.take(x, false) + high_pass.take(x, true); }
    Peak low(const LoopTaps&, float x) { return Peak{take(x)}; }
    float high(const LoopTaps&, Peak y) { return take(y[PEAK_LANE]); }
    static void keep(LoopHistories& histories, int lane, const Branch& branch) {
        histories.p1[lane] = branch.sections.p1;
        histories.r1[lane] = branch.sections.r1;
        histories.r2[lane] = branch.sections.r2;
    }
    void keep(LoopHistories& histories, bool high_split) const {
        const int lane = high_split ? 0 : 2;
        keep(histories, lane, low_pass);
        keep(histories, lane + 1, high_pass);
    }
};

// A block too short for the pipeline, through the chain in one pass, in
// three stages a sample apart: the low split takes sample i while the
// peaking stage takes sample i - 1 and the high split sample i - 2. Within
// an iteration the stages do not wait for one another, and only the
// recursions link one sample to the next; so consecutive samples overlap
// wherever the processor can overlap them, and the block costs its
// samples' work and one sample's latency through the chain, without the
// pipeline's edge steps.
[[gnu::noinline]] void short_block(LoopHistories& histories, const LoopTaps& block_taps, const float* in, float* out,
                                   std::uint32_t n) {
    if (n == 0) return;
    const LoopTaps taps = block_taps;  // by value: no store to out can change them
    using Split = std::conditional_t<kit::SHORT_PATH_BY_BRANCH, BranchSplit<float>, LaneSplit>;
    Split low = Split::start(taps, histories, false), high = Split::start(taps, histories, true);
    Peak w1 = all_peak_lanes(histories.w1), w2 = all_peak_lanes(histories.w2);
    const auto peak = [&](Peak v) {
        const Peak w = peak_recursion(taps, w1, peak_input(taps, w2, v));
        const Peak y = peak_output(taps, w, peak_older(taps, w1, peak_two_back_tap(taps, w2)));
        w2 = w1;
        w1 = w;
        return y;
    };
    // Each input is read before any output at or after it is written: in
    // and out may be the same buffer.
    float x = in[0];
    Peak low_out = low.low(taps, x);  // the low split's output for the newest sample
    Peak y{};                         // the peaking stage's for the one before
    if (n > 1) {
        x = in[1];
        const Peak next = low.low(taps, x);
        y = peak(low_out);
        low_out = next;
    }
#pragma GCC unroll 1
    for (std::uint32_t i = 2; i < n; ++i) {
        x = in[i];
        const Peak next = low.low(taps, x);
        out[i - 2] = high.high(taps, y);
        y = peak(low_out);
        low_out = next;
    }
    if (n > 1) out[n - 2] = high.high(taps, y);
    y = peak(low_out);
    out[n - 1] = high.high(taps, y);
    low.keep(histories, false);
    high.keep(histories, true);
    histories.u1 = Lanes{y[PEAK_LANE], y[PEAK_LANE], x, x};
    histories.w1 = w1[PEAK_LANE];
    histories.w2 = w2[PEAK_LANE];
}

}  // namespace

void run_block_loop(LoopHistories& histories, const LoopTaps& block_taps, const float* in, float* out,
                    std::uint32_t n) {
    if (n < SHORTEST_PIPELINED_BLOCK) {
        short_block(histories, block_taps, in, out, n);
        return;
    }
    // By value: no store to out can change them, so they stay in registers.
    const LoopTaps taps = block_taps;
    const float low_u1 = histories.u1[2];
    Pipe pipe{.m = kit::input_products(taps, &low_u1, all_peak_lanes(histories.u1[0])),
              .m1 = {},
              .p1 = histories.p1,
              .r = histories.r1,
              .r2 = histories.r2,
              .w = all_peak_lanes(histories.w1),
              .w2 = all_peak_lanes(histories.w2)};
    const auto edges = std::make_integer_sequence<std::uint32_t, EDGE_STEPS>{};
    edge_steps<0>(pipe, taps, in, out, 0, edges);
    const float* x = in + EDGE_STEPS;
    float* next_out = out;
    const float* const end = in + n;
    for (const float* const last = end - kit::TURN_STEPS; x <= last;) turn<kit::TURN_STEPS>(pipe, taps, x, next_out);
    while (x < end) turn<1>(pipe, taps, x, next_out);
    // Read before the last steps write over it, where in and out are one.
    const float last_in = in[n - 1];
    // From step n on, the last EDGE_STEPS steps.
    edge_steps<LONG_BLOCK>(pipe, taps, in, out, n, edges);
    const float high_in = pipe.high_in[PEAK_LANE];
    histories = {.u1 = Lanes{high_in, high_in, last_in, last_in},
                 .p1 = pipe.p1,
                 .r1 = pipe.r,
                 .r2 = pipe.r2,
                 .w1 = pipe.w[PEAK_LANE],
                 .w2 = pipe.w2[PEAK_LANE]};
}

extern const LoopVersion VERSION;  // named in the module's list of versions (loop_versions.hpp)
constinit const LoopVersion VERSION{
    .name = EQ_LOOP_NAME,
    .run = run_block_loop,
    .requires_features = EQ_LOOP_REQUIRES,
    .fused = kit::FUSED,
    .flushes_subnormals = kit::FLUSHES_SUBNORMALS,
    .shortest_pipelined_block = SHORTEST_PIPELINED_BLOCK,
};

}  // namespace eq::EQ_LOOP_NAMESPACE
