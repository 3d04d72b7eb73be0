#pragma once

// Magnitude responses of the 32-bit filters, measured from their impulse
// responses (the DTFT of a decayed impulse response is the filter's
// frequency response at any frequency, however low), against the design.

#include <cmath>
#include <vector>

#include "design_response.hpp"
#include "dtft.hpp"

namespace test {

using meter::IMPULSE_LENGTH;

// 64 frequencies, evenly spaced in log from 10 Hz to 23 kHz.
inline std::vector<double> log_grid() {
    std::vector<double> f;
    for (int i = 0; i < 64; ++i) f.push_back(10.0 * std::pow(2300.0, i / 63.0));
    return f;
}

// Impulse response of a per-sample process `step(float) -> float`.
template <class Step>
std::vector<float> impulse_response(Step step) {
    std::vector<float> h(IMPULSE_LENGTH);
    for (std::size_t n = 0; n < h.size(); ++n) h[n] = step(n == 0 ? 1.0f : 0.0f);
    return h;
}

using meter::magnitude_db;

// Largest deviation in dB from `reference(f)` over the log grid.
template <class Reference>
double worst_error_db(const std::vector<float>& h, Reference reference) {
    double worst = 0.0;
    for (double f : log_grid())
        worst = std::max(worst, std::fabs(magnitude_db(h, f) - design::to_db(std::abs(reference(f)))));
    return worst;
}

}  // namespace test
