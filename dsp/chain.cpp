#include "chain.hpp"

#include "lanes.hpp"

// The two split shelves run side by side in the four lanes of one register,
//   lane 0, 2: low split, low-pass and high-pass branch,
//   lane 1, 3: high split, low-pass and high-pass branch.
// The high split runs LAG samples behind the low split: at step i the low
// split takes in[i] and the high split the peaking stage's output for
// sample i - LAG, which waits in out[i - LAG] until then. The lag keeps
// the peaking stage's output off the path into the very next step, which
// would otherwise wait for it. In the first LAG steps of a block only the
// low split's lanes are kept, in the last LAG only the high split's, so
// every sample passes each stage exactly once, with the same arithmetic
// however the signal is cut into blocks, and the histories written back
// are the stages' own.

namespace eq {
namespace {

// The path from a step's input through the peaking stage is some 60
// cycles long, about as long as 8 steps take. Measured, a longer lag runs no
// faster and costs more half-used steps at each end of a block.
constexpr std::uint32_t LAG = 8;

constexpr Lanes lanes(float low_split_low, float high_split_low, float low_split_high, float high_split_high) {
    return Lanes{low_split_low, high_split_low, low_split_high, high_split_high};
}

constexpr BranchTaps<Lanes> lane_taps(const BranchTaps<float>& ll, const BranchTaps<float>& hl,
                                      const BranchTaps<float>& lh, const BranchTaps<float>& hh) {
    return {
        .sign = lanes(ll.sign, hl.sign, lh.sign, hh.sign),
        .b = lanes(ll.b, hl.b, lh.b, hh.b),
        .a = lanes(ll.a, hl.a, lh.a, hh.a),
        .A1 = lanes(ll.A1, hl.A1, lh.A1, hh.A1),
        .A2 = lanes(ll.A2, hl.A2, lh.A2, hh.A2),
        .C0 = lanes(ll.C0, hl.C0, lh.C0, hh.C0),
        .C1 = lanes(ll.C1, hl.C1, lh.C1, hh.C1),
    };
}

constexpr BranchTaps<Lanes> CHAIN_TAPS = lane_taps(low_branch_taps(LOW_SPLIT), low_branch_taps(HIGH_SPLIT),
                                                   high_branch_taps(LOW_SPLIT), high_branch_taps(HIGH_SPLIT));

struct ChainLanes {
    BranchState<Lanes> branches;
    PeakSection peak;
};

ChainLanes load(const ChainState& s) {
    const SplitShelf& lo = s.low_split;
    const SplitShelf& hi = s.high_split;
    return {
        .branches = {
            .u1 = lanes(lo.u1, hi.u1, lo.u1, hi.u1),
            .p1 = lanes(lo.p1, hi.p1, lo.q1, hi.q1),
            .r1 = lanes(lo.r1, hi.r1, lo.s1, hi.s1),
            .r2 = lanes(lo.r2, hi.r2, lo.s2, hi.s2),
        },
        .peak = s.peak,
    };
}

SplitShelf split_shelf(const BranchState<Lanes>& b, int lane) {
    const int low = lane, high = lane + 2;
    return {.u1 = b.u1[low], .p1 = b.p1[low], .q1 = b.p1[high],
            .r1 = b.r1[low], .r2 = b.r2[low], .s1 = b.r1[high], .s2 = b.r2[high]};
}

void store(ChainState& s, const ChainLanes& c) {
    s = {.low_split = split_shelf(c.branches, 0), .high_split = split_shelf(c.branches, 1), .peak = c.peak};
}

// The low split's lanes of `low`, the high split's lanes of `high`.
Lanes merge(Lanes low, Lanes high) { return __builtin_shufflevector(low, high, 0, 5, 2, 7); }

BranchState<Lanes> merge(const BranchState<Lanes>& low, const BranchState<Lanes>& high) {
    return {merge(low.u1, high.u1), merge(low.p1, high.p1), merge(low.r1, high.r1), merge(low.r2, high.r2)};
}

// Where one run of steps reads its inputs and writes its outputs.
struct Streams {
    const float* x;   // low split inputs
    const float* y;   // high split inputs: peaking outputs LAG samples old
    float* high_out;  // high split outputs
    float* peak_out;  // peaking outputs
};

// n steps: each feeds x[i] to the low split and y[i] to the high split, and
// the low split's output through the peaking stage. Each shelf adds its two
// branches, one of them scaled by the gain. Every sample of every block
// goes through this one loop, never inlined, so however the compiler fuses
// its multiply-adds, it fuses them the same way for all of them; that is
// what keeps the output independent of how the signal is cut into blocks.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
// SSE2 is all that every x86-64 has. Where the processor has AVX2 and FMA
// (x86-64-v3), the loop takes their fused multiply-adds and three-operand
// forms, as it does on every AArch64 processor. The clones are called
// through a resolver, never inlined. (The resolver runs while the module is
// relocated, before ThreadSanitizer's runtime is up, so that build keeps
// the baseline only.)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#else
__attribute__((noinline))
#endif
void run_steps(ChainLanes& chain, Lanes gains, PeakCoefficients k, Streams s, std::uint32_t n) {
    // Everything by value: no store to the streams can change it, so it all
    // stays in registers.
    ChainLanes c = chain;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Lanes z = gains * split_branch(c.branches, CHAIN_TAPS, Lanes{s.x[i], s.y[i], s.x[i], s.y[i]});
        const Lanes sums = z + __builtin_shufflevector(z, z, 2, 3, 0, 1);
        s.high_out[i] = sums[1];
        s.peak_out[i] = peak(c.peak, k, sums[0]);
    }
    chain = c;
}

}  // namespace

void process_block(ChainState& state, const BlockControls& controls,
                   const float* in, float* out, std::uint32_t n) {
    ChainLanes c = load(state);
    const Lanes gains = lanes(controls.low_gain, 1.0f, 1.0f, controls.high_gain);
    const std::uint32_t lead = n < LAG ? n : LAG;
    const float zeros[LAG] = {};
    float unused[LAG];

    // Steps 0 .. lead - 1: the low split and the peaking stage only.
    const BranchState<Lanes> high_split_before = c.branches;
    run_steps(c, gains, controls.peak, {.x = in, .y = zeros, .high_out = unused, .peak_out = out}, lead);
    c.branches = merge(c.branches, high_split_before);

    // Steps LAG .. n - 1: all three stages. Step i reads in[i] before it
    // writes out[i], and earlier inputs have been read already, so in and
    // out may be the same buffer.
    if (n > LAG) {
        run_steps(c, gains, controls.peak, {.x = in + LAG, .y = out, .high_out = out, .peak_out = out + LAG},
                  n - LAG);
    }

    // The last lead samples through the high split only.
    const ChainLanes low_split_after = c;
    run_steps(c, gains, controls.peak,
              {.x = zeros, .y = out + (n - lead), .high_out = out + (n - lead), .peak_out = unused}, lead);
    c.branches = merge(low_split_after.branches, c.branches);
    c.peak = low_split_after.peak;

    store(state, c);
}

}  // namespace eq
