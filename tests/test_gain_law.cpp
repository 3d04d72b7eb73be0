#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "design_response.hpp"
#include "gain_law.hpp"

namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Patterns worked out by hand from the definition. 126.942696 is
// 0x42FDE2A9 = 0xFDE2A9 x 2^-17, so (p + 126.942696) x 2^23 for p = 0 is
// 0xFDE2A9 x 2^6 = 0x3F78AA40; each whole unit of p adds 2^23 (one to the
// exponent field) and p = 0.5 adds 0x400000. At p = -126 only the fraction
// 0.942696 x 2^23 = 0x78AA40 is left. From p = 2 on the float sum has fewer
// fraction bits than the offset: at p = 10 it rounds (to even) to 0x4478AA00.
TEST(CoarsePow2, MatchesHandWorkedPatterns) {
    struct Case {
        float p;
        std::uint32_t pattern;
    };
    const Case cases[] = {
        {0.0f, 0x3F78AA40u}, {-0.0f, 0x3F78AA40u}, {1.0f, 0x3FF8AA40u},    {-1.0f, 0x3EF8AA40u},
        {0.5f, 0x3FB8AA40u}, {10.0f, 0x4478AA00u}, {-126.0f, 0x0078AA40u}, {-125.0f, 0x00F8AA40u},
    };
    for (const Case& c : cases) EXPECT_EQ(bits(eq::coarse_pow2(c.p)), c.pattern) << "p = " << c.p;
}

TEST(CoarsePow2, HoldsItsFloorBelowMinus126) {
    for (float p : {-126.00001f, -127.0f, -1000.0f, -1e30f, -INF})
        EXPECT_EQ(bits(eq::coarse_pow2(p)), 0x0078AA40u) << "p = " << p;
}

// Once (p + 126.942696) x 2^23 reaches 2^32 (p about 385.06) the integer
// saturates at 0xFFFFFFFF; a NaN takes the same pattern. Below that point
// the pattern is the plain truncation (p = 385: 511.942696 rounds to a
// multiple of 2^-15, giving 0xFFF8AA00, itself a NaN pattern).
TEST(CoarsePow2, SaturatesAtTheTopAndIsDefinedForNaN) {
    for (float p : {385.1f, 1000.0f, 1e30f, INF, NaN, -NaN})
        EXPECT_EQ(bits(eq::coarse_pow2(p)), 0xFFFFFFFFu) << "p = " << p;
    EXPECT_EQ(bits(eq::coarse_pow2(385.0f)), 0xFFF8AA00u);
}

TEST(DbToGain, ZeroDecibelsIsNotUnity) {
    EXPECT_EQ(eq::db_to_gain(0.0f), 0.97134781f);
    EXPECT_EQ(bits(eq::db_to_gain(0.0f)), 0x3F78AA40u);
    EXPECT_NEAR(eq::db_to_gain(12.0f), 3.85, 0.005);
}

// Finite and positive below about +774 dB, floored at and below about -762 dB.
TEST(DbToGain, FiniteRangeEdges) {
    EXPECT_TRUE(std::isfinite(eq::db_to_gain(773.0f)));
    EXPECT_GT(eq::db_to_gain(773.0f), 1e38f);
    EXPECT_FALSE(std::isfinite(eq::db_to_gain(776.0f)));
    EXPECT_GT(eq::db_to_gain(-761.0f), eq::coarse_pow2(-126.0f));
    EXPECT_EQ(bits(eq::db_to_gain(-763.0f)), 0x0078AA40u);
}

// Across the controls' range the law is monotonic and agrees with the
// definition evaluated in double precision.
TEST(DbToGain, MonotonicAndMatchesDefinitionOverControlRange) {
    float previous = 0.0f;
    for (int step = -2400; step <= 2400; ++step) {
        const float db = float(step) / 100.0f;
        const float gain = eq::db_to_gain(db);
        EXPECT_GE(gain, previous) << db;
        // The float sum p + 126.942696 keeps 16 to 17 fraction bits here.
        EXPECT_NEAR(gain / design::gain_law(db), 1.0, 2e-5) << db;
        previous = gain;
    }
}

}  // namespace
