#pragma once

// Deterministic test signals, well below full scale, and their comparison.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace test {

// White noise (a fixed linear congruential sequence) with a 440 Hz tone
// (at 48 kHz), peak below 0.2.
inline std::vector<float> noise_and_tone(std::size_t n, std::uint32_t seed = 1) {
    std::vector<float> x(n);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 0.2;
        x[i] = float(noise + 0.08 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    }
    return x;
}

inline bool bit_identical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Whether two samples hold the same value, compared exactly as IEEE floats
// (-0 as +0, NaN as nothing), where a test means exactly that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"
inline bool same_value(float a, float b) { return a == b; }
#pragma GCC diagnostic pop

// Largest absolute sample difference, from sample `from` on.
inline float worst_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from = 0) {
    float worst = 0.0f;
    for (std::size_t n = from; n < a.size() && n < b.size(); ++n) worst = std::max(worst, std::fabs(a[n] - b[n]));
    return worst;
}

inline std::vector<float> impulse(std::size_t n) {
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

}  // namespace test
