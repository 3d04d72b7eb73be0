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

constexpr std::uint32_t LAG = 16;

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

struct StepOut {
    float low_shelf;   // the low split's output for its input
    float high_shelf;  // the high split's output for its input
};

// Feeds x to the low split and y to the high split. Each shelf adds its
// two branches, one of them scaled by the gain.
inline StepOut step(BranchState<Lanes>& st, Lanes gains, float x, float y) {
    const Lanes z = gains * split_branch(st, CHAIN_TAPS, Lanes{x, y, x, y});
    const Lanes sums = z + __builtin_shufflevector(z, z, 2, 3, 0, 1);
    return {sums[0], sums[1]};
}

}  // namespace

#if defined(__x86_64__)
// SSE2 is all that every x86-64 has. Where the processor has AVX2 and FMA
// (x86-64-v3), the loop takes their fused multiply-adds and three-operand
// forms, as it does on every AArch64 processor.
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void process_block(ChainState& state, const BlockControls& controls,
                   const float* in, float* out, std::uint32_t n) {
    ChainLanes c = load(state);
    const Lanes gains = lanes(controls.low_gain, 1.0f, 1.0f, controls.high_gain);
    const PeakCoefficients k = controls.peak;
    const std::uint32_t lead = n < LAG ? n : LAG;

    // Steps 0 .. lead - 1: the low split and the peaking stage only.
    const BranchState<Lanes> high_split_before = c.branches;
    for (std::uint32_t i = 0; i < lead; ++i) out[i] = peak(c.peak, k, step(c.branches, gains, in[i], 0.0f).low_shelf);
    c.branches = merge(c.branches, high_split_before);

    // Steps LAG .. n - 1: all three stages. Step i reads in[i] before it
    // writes out[i], and earlier inputs have been read already, so in and
    // out may be the same buffer.
    const auto full_step = [&](std::uint32_t i) {
        const StepOut s = step(c.branches, gains, in[i], out[i - LAG]);
        out[i - LAG] = s.high_shelf;
        out[i] = peak(c.peak, k, s.low_shelf);
    };
    for (std::uint32_t i = LAG; i < n; ++i) full_step(i);

    // The last lead samples through the high split only.
    const BranchState<Lanes> low_split_after = c.branches;
    for (std::uint32_t i = n - lead; i < n; ++i) out[i] = step(c.branches, gains, 0.0f, out[i]).high_shelf;
    c.branches = merge(low_split_after, c.branches);

    store(state, c);
}

}  // namespace eq
