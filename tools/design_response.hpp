#pragma once

// The equaliser's intended response, in double precision, straight from the
// analog prototypes and the bilinear transform at the 48000 Hz design rate.
// It shares no constant with the 32-bit filters, so it can judge them.

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace design {

using Complex = std::complex<double>;

inline constexpr double RATE = 48000.0;
inline constexpr double LOW_CROSSOVER = 150.0;
inline constexpr double HIGH_CROSSOVER = 3000.0;
inline constexpr double PEAK_CENTRE = 1000.0;
inline constexpr double PEAK_BANDWIDTH = 1000.0;

// The gain law from its definition: p = dB x 3.3073044/20 is written as a
// fixed-point number p + 126.942696 whose integer part is the float's biased
// exponent and whose fraction is its mantissa. Levels from -700 to +700 dB.
inline double gain_law(double db) {
    const double p = db * (3.3073044 / 20.0);
    const double x = std::max(p, -126.0) + 126.942696;
    const double e = std::floor(x);
    return e < 1.0 ? x * 0x1p-126 : std::exp2(e - 127.0) * (1.0 + (x - e));
}

inline double to_db(double magnitude) { return 20.0 * std::log10(magnitude); }

// The analog frequency that the bilinear transform, prewarped to put
// `corner` at s = j, maps `f` to.
inline Complex prewarped_s(double corner, double f) {
    const double c = 1.0 / std::tan(std::numbers::pi * corner / RATE);
    return {0.0, c * std::tan(std::numbers::pi * f / RATE)};
}

// Third-order Butterworth branches of a split at fc.
inline Complex split_low(double fc, double f) {
    const Complex s = prewarped_s(fc, f);
    return 1.0 / ((s + 1.0) * (s * s + s + 1.0));
}
inline Complex split_high(double fc, double f) {
    const Complex s = prewarped_s(fc, f);
    return s * s * s / ((s + 1.0) * (s * s + s + 1.0));
}

// Shelves with a linear gain on the low (150 Hz) or high (3000 Hz) branch.
inline Complex low_shelf(double gain, double f) {
    return split_high(LOW_CROSSOVER, f) + gain * split_low(LOW_CROSSOVER, f);
}
inline Complex high_shelf(double gain, double f) {
    return split_low(HIGH_CROSSOVER, f) + gain * split_high(HIGH_CROSSOVER, f);
}

// Peaking band: (s^2 + alpha V s + 1)/(s^2 + alpha s + 1) for a boost and its
// inverse for a cut (mid <= 0, minus zero included), V the gain law of |mid|.
// alpha is the bandwidth in units of the centre, with the bilinear
// transform's correction for a band this wide.
inline Complex peak(double mid_db, double f) {
    const double w0 = 2.0 * std::numbers::pi * PEAK_CENTRE / RATE;
    const double alpha = (PEAK_BANDWIDTH / PEAK_CENTRE) * (w0 / 2.0) / std::sin(w0);
    const double v = gain_law(std::fabs(mid_db));
    const Complex s = prewarped_s(PEAK_CENTRE, f);
    const Complex wide = s * s + alpha * s + 1.0;
    const Complex gained = s * s + alpha * v * s + 1.0;
    return mid_db > 0.0 ? gained / wide : wide / gained;
}

// The whole chain for controls in dB.
inline Complex chain(double low_db, double mid_db, double high_db, double f) {
    return low_shelf(gain_law(low_db), f) * peak(mid_db, f) * high_shelf(gain_law(high_db), f);
}

}  // namespace design
