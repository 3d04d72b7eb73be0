#pragma once

#include <bit>
#include <cmath>

#include "gain_law.hpp"

// Peaking stage: a second-order peaking filter centred at 1000 Hz with a
// 1000 Hz bandwidth (48000 Hz design rate), unity at DC and at Nyquist.
// It is the bilinear transform, prewarped to the centre with
// c = 1/tan(pi 1000/48000), of
//   boost:  (s^2 + alpha V s + 1) / (s^2 + alpha s + 1)
//   cut:    (s^2 + alpha s + 1)   / (s^2 + alpha V s + 1)
// with V the linear gain of |mid| and alpha c = KB. Boost and cut are mirror
// images in decibels: in the boost form the poles fix the bandwidth and the
// zeros carry the gain, in the cut form the other way round.

namespace eq {

inline constexpr float K0 = std::bit_cast<float>(0x4369C713u);   // 233.77763: 1 + c^2
inline constexpr float KB = std::bit_cast<float>(0x40F4CFB5u);   // 7.6503549: c pi (1000/48000) / sin(2 pi 1000/48000)
inline constexpr float KA = std::bit_cast<float>(0x43E7C713u);   // 463.55527: 2(c^2 - 1)
inline constexpr float KP = std::bit_cast<float>(0x43716D91u);   // 241.42799: K0 + KB, summed in float
inline constexpr float KM = std::bit_cast<float>(0x43622095u);   // 226.12727: K0 - KB, summed in float
inline constexpr float A1P = std::bit_cast<float>(0xBFF5C465u);  // -1.9200560: -KA/KP

// Recursion one and two samples back, 0.0 when the stage is reset.
struct PeakSection {
    float w1, w2;
};

// The biquad's coefficients for a block, in direct form II. b0, b2 and a2
// are still to be divided by a0 (as products with inv_a0, once per block);
// a1 comes divided already, and serves as both b1 and a1.
struct PeakCoefficients {
    float a0;      // leading denominator coefficient, the normaliser
    float b0;      // feed-forward on the current value (times a0)
    float b2;      // feed-forward two samples back (times a0)
    float a2;      // feedback two samples back (times a0)
    float a1;      // feedback and feed-forward one sample back (normalised)
    float inv_a0;  // 1/a0
};

// Coefficients for a mid gain in decibels; once per block. Zero and minus
// zero take the cut form, so the centre jumps by about 0.5 dB as the control
// crosses zero (0 dB is about +0.25 dB, a tiny boost about -0.25 dB).
inline PeakCoefficients peak_coefficients(float mid_db) {
    const float v = db_to_gain(std::fabs(mid_db));
    const float e = K0 + KB * v;
    const float f = K0 - KB * v;
    PeakCoefficients coeffs =
        mid_db > 0.0f ? PeakCoefficients{.a0 = KP, .b0 = e, .b2 = f, .a2 = KM, .a1 = A1P, .inv_a0 = 0.0f}
                      : PeakCoefficients{.a0 = e, .b0 = KP, .b2 = KM, .a2 = f, .a1 = -(KA / e), .inv_a0 = 0.0f};
    coeffs.inv_a0 = 1.0f / coeffs.a0;
    return coeffs;
}

// The stage's taps for a block, normalised: b0, b2 and a2 each times 1/a0,
// rounded once.
struct PeakTaps {
    float b0, b2;  // feed-forward on the current and the two-back value
    float a1;      // feedback and feed-forward, one sample back
    float a2;      // feedback, two samples back
};

constexpr PeakTaps peak_taps(const PeakCoefficients& coeffs) {
    return {.b0 = coeffs.b0 * coeffs.inv_a0,
            .b2 = coeffs.b2 * coeffs.inv_a0,
            .a1 = coeffs.a1,
            .a2 = coeffs.a2 * coeffs.inv_a0};
}

// Advances the stage by one sample, exactly as the chain's block loop
// computes it (MulAdd as in split_shelf.hpp):
//   w = (v - a2 w2) - a1 w1          the older feedback term first
//   y = b0 w + (a1 w1 + b2 w2)
template <class MulAdd>
float peak(PeakSection& state, const PeakTaps& taps, float v) {
    const float w = MulAdd::apply(-taps.a1, state.w1, MulAdd::apply(-taps.a2, state.w2, v));
    const float y = MulAdd::apply(taps.b0, w, MulAdd::apply(taps.a1, state.w1, taps.b2 * state.w2));
    state.w2 = state.w1;
    state.w1 = w;
    return y;
}

}  // namespace eq
