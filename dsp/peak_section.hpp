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

// Normalised by t = 1/g, the feed-forward taps are b0 = m t, b1 = a1 and
// b2 = h t, and the feedback taps a1 and a2 = o t.
struct PeakCoefficients {
    float g;   // normaliser: the unnormalised leading denominator coefficient
    float m;   // current-sample tap, unnormalised
    float h;   // two-samples-back tap, unnormalised
    float o;   // two-samples-back feedback, unnormalised
    float a1;  // one-sample-back feedback and feed-forward (equal here)
    float t;   // 1/g
};

// Coefficients for a mid gain in decibels; once per block. Zero and minus
// zero take the cut form, so the centre jumps by about 0.5 dB as the control
// crosses zero (0 dB is about +0.25 dB, a tiny boost about -0.25 dB).
inline PeakCoefficients peak_coefficients(float mid_db) {
    const float v = db_to_gain(std::fabs(mid_db));
    const float e = K0 + KB * v;
    const float f = K0 - KB * v;
    PeakCoefficients k = mid_db > 0.0f
        ? PeakCoefficients{.g = KP, .m = e, .h = f, .o = KM, .a1 = A1P, .t = 0.0f}
        : PeakCoefficients{.g = e, .m = KP, .h = KM, .o = f, .a1 = -(KA / e), .t = 0.0f};
    k.t = 1.0f / k.g;
    return k;
}

// Advances the stage by one sample, in direct form II.
inline float peak(PeakSection& st, const PeakCoefficients& k, float v) {
    const float w = v - k.a1 * st.w1 - (k.o * k.t) * st.w2;
    const float y = k.t * (k.m * w + k.h * st.w2) + k.a1 * st.w1;
    st.w2 = st.w1;
    st.w1 = w;
    return y;
}

}  // namespace eq
