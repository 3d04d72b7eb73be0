#pragma once

#include <bit>

// Split shelf: the signal is split at a crossover frequency fc into a
// third-order Butterworth low-pass branch and high-pass branch, and the two
// are added back with a gain on one of them. The two branches sum to an
// allpass, so a gain of 1 is flat in magnitude; the shelf comes only from
// the gain.
//
// Each branch is a first-order section followed by a second-order section,
// the bilinear transform (prewarped, 48000 Hz design rate) of
//   low:  1 / ((s + 1)(s^2 + s + 1))
//   high: s^3 / ((s + 1)(s^2 + s + 1))
// With c = 1/tan(pi fc / 48000) and d = 1 + c + c^2:
//   a  = (c - 1)/(c + 1)     bl = (1 - a)/2       bh = (1 + a)/2
//   A1 = 2(c^2 - 1)/d        A2 = (1 - c + c^2)/d
//   L0 = 1/d   L1 = 2/d      H0 = c^2/d           H1 = 2c^2/d

namespace eq {

// Histories, all 0.0 when the stage is reset.
struct SplitShelf {
    float u1;      // previous input sample
    float p1;      // previous first-order low-pass output
    float q1;      // previous first-order high-pass output
    float r1, r2;  // low-pass second-order recursion, one and two samples back
    float s1, s2;  // high-pass second-order recursion, one and two samples back
};

struct SplitCoefficients {
    float a, bl, bh;  // first-order pole, low-pass and high-pass gains
    float A1, A2;     // second-order feedback, one and two samples back
    float L0, L1;     // second-order low-pass: outer taps, middle tap
    float H0, H1;     // second-order high-pass: outer taps, middle tap
};

// fc = 150 Hz. A2 and a agree to five digits only; they are separate values.
inline constexpr SplitCoefficients LOW_SPLIT{
    .a = std::bit_cast<float>(0x3F7B05ACu),   // 0.98055530
    .bl = std::bit_cast<float>(0x3C1F4A74u),  // 0.0097223409
    .bh = std::bit_cast<float>(0x3F7D82D6u),  // 0.99027765
    .A1 = std::bit_cast<float>(0x3FFD7663u),  // 1.9801754
    .A2 = std::bit_cast<float>(0x3F7B05CCu),  // 0.98055720
    .L0 = std::bit_cast<float>(0x38C82878u),  // 9.5442811e-5
    .L1 = std::bit_cast<float>(0x39482878u),  // 1.9088562e-4
    .H0 = std::bit_cast<float>(0x3F7D7CA4u),  // 0.99018312
    .H1 = std::bit_cast<float>(0x3FFD7CA4u),  // 1.9803662
};

// fc = 3000 Hz.
inline constexpr SplitCoefficients HIGH_SPLIT{
    .a = std::bit_cast<float>(0x3F2B0DC1u),   // 0.66817862
    .bl = std::bit_cast<float>(0x3E29E47Du),  // 0.16591068
    .bh = std::bit_cast<float>(0x3F5586E1u),  // 0.83408934
    .A1 = std::bit_cast<float>(0x3FC686D7u),  // 1.5509900
    .A2 = std::bit_cast<float>(0x3F2DC47Eu),  // 0.67877948
    .L0 = std::bit_cast<float>(0x3D02DB3Fu),  // 0.031947371
    .L1 = std::bit_cast<float>(0x3D82DB3Fu),  // 0.063894741
    .H0 = std::bit_cast<float>(0x3F4EB48Bu),  // 0.80744237
    .H1 = std::bit_cast<float>(0x3FCEB48Bu),  // 1.6148847
};

// One branch of a split for one input sample, in the order the formulas
// are written: its first-order section, then its second-order section. The
// two branches differ only in their taps and in the sign with which the
// previous input enters the first-order section. (The block loop runs the
// same sections on all four branches at once, in its own order.)
struct BranchState {
    float u1;      // previous input sample
    float p1;      // previous first-order output
    float r1, r2;  // second-order recursion, one and two samples back
};

struct BranchTaps {
    float sign;    // +1 for the low-pass branch, -1 for the high-pass branch
    float b, a;    // first-order gain and pole
    float A1, A2;  // second-order feedback
    float C0, C1;  // second-order outer taps, middle tap (the high-pass branch's is -H1)
};

inline float split_branch(BranchState& st, const BranchTaps& k, float u) {
    const float p = k.b * (u + k.sign * st.u1) + k.a * st.p1;
    const float r = p + k.A1 * st.r1 - k.A2 * st.r2;
    const float y = k.C0 * (r + st.r2) + k.C1 * st.r1;
    st = {u, p, r, st.r1};
    return y;
}

inline constexpr BranchTaps low_branch_taps(const SplitCoefficients& k) {
    return {.sign = 1.0f, .b = k.bl, .a = k.a, .A1 = k.A1, .A2 = k.A2, .C0 = k.L0, .C1 = k.L1};
}

inline constexpr BranchTaps high_branch_taps(const SplitCoefficients& k) {
    return {.sign = -1.0f, .b = k.bh, .a = k.a, .A1 = k.A1, .A2 = k.A2, .C0 = k.H0, .C1 = -k.H1};
}

struct SplitBranches {
    float low;
    float high;
};

// Advances the stage by one input sample and returns both branches.
inline SplitBranches split(SplitShelf& st, const SplitCoefficients& k, float u) {
    BranchState low{st.u1, st.p1, st.r1, st.r2};
    BranchState high{st.u1, st.q1, st.s1, st.s2};
    const SplitBranches out{
        .low = split_branch(low, low_branch_taps(k), u),
        .high = split_branch(high, high_branch_taps(k), u),
    };
    st = {.u1 = u, .p1 = low.p1, .q1 = high.p1, .r1 = low.r1, .r2 = low.r2, .s1 = high.r1, .s2 = high.r2};
    return out;
}

// Low shelf: the gain scales the low branch.
inline float low_shelf(SplitShelf& st, const SplitCoefficients& k, float gain, float u) {
    const SplitBranches b = split(st, k, u);
    return b.high + gain * b.low;
}

// High shelf: the gain scales the high branch.
inline float high_shelf(SplitShelf& st, const SplitCoefficients& k, float gain, float u) {
    const SplitBranches b = split(st, k, u);
    return b.low + gain * b.high;
}

}  // namespace eq
