#pragma once

// The frequency response of a recorded impulse response: its DTFT, summed in
// double, at any frequency however low, once the response has decayed.

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "design_response.hpp"

namespace meter {

// Long enough for the slowest pole (radius 0.990, the 150 Hz split) to
// decay by e^-80.
inline constexpr std::size_t IMPULSE_LENGTH = 8192;

// An impulse sent through a host: a power of two below full scale, so a
// host that clips at 1.0 clips no boost of it, and dividing it out is exact.
inline constexpr float HOST_IMPULSE_HEIGHT = 0.25f;

inline double magnitude_db(const std::vector<float>& h, double f) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * f / design::RATE);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float x : h) {
        sum += double(x) * phasor;
        phasor *= turn;
    }
    return design::to_db(std::abs(sum));
}

}  // namespace meter
