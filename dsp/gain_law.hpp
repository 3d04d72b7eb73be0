#pragma once

#include <bit>
#include <cstdint>

// Decibel gain law built on a bit-pattern power of two.
//
// The exponent and mantissa fields of an IEEE-754 single are written directly
// from a fixed-point value of p, so 2^p is followed with a piecewise-linear
// mantissa. The offset and the dB factor are the ones the filters were tuned
// with, so 0 dB gives 0.97134781 rather than 1.0; that is the plugin's sound
// and is kept as it is.

namespace eq {

// 126.942696: 127 less the mean error of the linear mantissa.
inline constexpr float POW2_OFFSET = std::bit_cast<float>(0x42FDE2A9u);
// What the law yields for every p below -126 (it is the value at exactly -126).
inline constexpr float POW2_FLOOR = std::bit_cast<float>(0x0078AA40u);  // 1.1081334e-38
// 0.16536522: one twentieth of 3.3073044, the same method's log2(10).
inline constexpr float DB_TO_LOG2 = std::bit_cast<float>(0x3E295580u);

// 2^p, coarsely. Defined for every float: below -126 it holds at POW2_FLOOR;
// once the fixed-point value reaches 2^32 it saturates at the pattern
// 0xFFFFFFFF, and a NaN takes that same saturated pattern (itself a NaN),
// so no float-to-integer conversion is ever out of range.
constexpr float coarse_pow2(float p) {
    if (p < -126.0f) return POW2_FLOOR;
    const float fixed = (p + POW2_OFFSET) * 0x1p23f;
    if (!(fixed < 0x1p32f)) return std::bit_cast<float>(0xFFFFFFFFu);
    return std::bit_cast<float>(static_cast<std::uint32_t>(fixed));
}

// Linear gain for a level in decibels. Finite and positive below about
// +774 dB; at and below about -762 dB it holds at POW2_FLOOR.
constexpr float db_to_gain(float db) { return coarse_pow2(db * DB_TO_LOG2); }

}  // namespace eq
