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

// The stage's arithmetic, sample by sample, exactly as the chain's block
// loop computes it (block_loop.cpp runs the same operations on all four
// branches at once, in its own order). MulAdd::apply(a, b, c) is a b + c,
// rounded once where the loop's version fuses multiply-adds and twice (the
// product, then the sum) where it does not; every other operation is one
// float operation, rounded once. Against the formulas above:
//   p = a p1 + (b u + b u1)      products first: b (u + u1) with b distributed
//   r = A1 r1 + (p - A2 r2)      the older feedback term first
//   y = C0 r + (C1 r1 + C0 r2)   C0 (r + r2) + C1 r1, with C0 distributed
// the high-pass branch with u - u1 and its middle tap negated, and the
// branch's gain folded into C0 and C1 once per block.

// One branch's taps for a block.
struct BranchTaps {
    float b;       // first-order input gain: bl (low-pass) or bh (high-pass)
    float sign;    // how the previous input enters: +1 (u + u1) or -1 (u - u1)
    float a;       // first-order pole
    float A1, A2;  // second-order feedback, one and two samples back
    float C0, C1;  // output taps times the branch's gain: outer (L0, H0), middle (L1, -H1)
};

struct SplitTaps {
    BranchTaps low;   // the low-pass branch
    BranchTaps high;  // the high-pass branch
};

// Each output tap times the gain is rounded once; a unity gain leaves it exact.
constexpr BranchTaps low_pass_taps(const SplitCoefficients& coeffs, float gain) {
    return {.b = coeffs.bl,
            .sign = 1.0f,
            .a = coeffs.a,
            .A1 = coeffs.A1,
            .A2 = coeffs.A2,
            .C0 = coeffs.L0 * gain,
            .C1 = coeffs.L1 * gain};
}

constexpr BranchTaps high_pass_taps(const SplitCoefficients& coeffs, float gain) {
    return {.b = coeffs.bh,
            .sign = -1.0f,
            .a = coeffs.a,
            .A1 = coeffs.A1,
            .A2 = coeffs.A2,
            .C0 = coeffs.H0 * gain,
            .C1 = -coeffs.H1 * gain};
}

// Low shelf: the gain scales the low branch. High shelf: the high branch.
constexpr SplitTaps low_shelf_taps(const SplitCoefficients& coeffs, float gain) {
    return {.low = low_pass_taps(coeffs, gain), .high = high_pass_taps(coeffs, 1.0f)};
}

constexpr SplitTaps high_shelf_taps(const SplitCoefficients& coeffs, float gain) {
    return {.low = low_pass_taps(coeffs, 1.0f), .high = high_pass_taps(coeffs, gain)};
}

// One branch for input u, its previous input u1, and its histories.
template <class MulAdd>
float split_branch(const BranchTaps& taps, float u, float u1, float& p1, float& r1, float& r2) {
    const float p = MulAdd::apply(taps.a, p1, taps.b * u + taps.sign * (taps.b * u1));
    const float r = MulAdd::apply(taps.A1, r1, MulAdd::apply(-taps.A2, r2, p));
    const float y = MulAdd::apply(taps.C0, r, MulAdd::apply(taps.C1, r1, taps.C0 * r2));
    p1 = p;
    r2 = r1;
    r1 = r;
    return y;
}

// Advances the stage by one input sample: the two branches, added.
template <class MulAdd>
float split_shelf(SplitShelf& state, const SplitTaps& taps, float u) {
    const float low = split_branch<MulAdd>(taps.low, u, state.u1, state.p1, state.r1, state.r2);
    const float high = split_branch<MulAdd>(taps.high, u, state.u1, state.q1, state.s1, state.s2);
    state.u1 = u;
    return low + high;
}

}  // namespace eq
