#pragma once

// The frequency response of a recorded impulse response: its DTFT, summed in
// double, at any frequency however low, once the response has decayed.

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "design_response.hpp"

namespace meter {

inline std::complex<double> dtft(const std::vector<float>& h, double f) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * f / design::RATE);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float x : h) {
        sum += double(x) * phasor;
        phasor *= turn;
    }
    return sum;
}

inline double magnitude_db(const std::vector<float>& h, double f) { return design::to_db(std::abs(dtft(h, f))); }

}  // namespace meter
