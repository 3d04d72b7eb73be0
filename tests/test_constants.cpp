// Every stored constant is what its comment derives it from: the formula
// evaluated in long double and rounded once to float, or, for the derived
// ones, the float expression named.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "gain_law.hpp"
#include "peak_section.hpp"
#include "split_shelf.hpp"

namespace {

using Long = long double;
constexpr Long PI = std::numbers::pi_v<Long>;
constexpr Long RATE = 48000;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The bilinear transform's split constants for a crossover fc.
TEST(Constants, SplitsAreTheirCrossoversDesign) {
    struct Case {
        const char* name;
        const eq::SplitCoefficients* k;
        Long fc;
    };
    for (const Case& s : {Case{"LOW_SPLIT", &eq::LOW_SPLIT, 150}, Case{"HIGH_SPLIT", &eq::HIGH_SPLIT, 3000}}) {
        const Long c = 1 / std::tan(PI * s.fc / RATE);
        const Long d = 1 + c + c * c;
        const Long a = (c - 1) / (c + 1);
        const struct {
            const char* name;
            float stored;
            Long design;
        } constants[] = {
            {"a", s.k->a, a},
            {"bl", s.k->bl, (1 - a) / 2},
            {"bh", s.k->bh, (1 + a) / 2},
            {"A1", s.k->A1, 2 * (c * c - 1) / d},
            {"A2", s.k->A2, (1 - c + c * c) / d},
            {"L0", s.k->L0, 1 / d},
            {"L1", s.k->L1, 2 / d},
            {"H0", s.k->H0, c * c / d},
            {"H1", s.k->H1, 2 * c * c / d},
        };
        for (const auto& k : constants)
            EXPECT_EQ(bits(k.stored), bits(float(k.design))) << s.name << "." << k.name << " = " << k.stored;
    }
}

// The peaking stage's constants at 1000 Hz; the sums and the quotient are
// the float operations on the stored constants.
TEST(Constants, PeakingStageIsItsDesign) {
    const Long c = 1 / std::tan(PI * 1000 / RATE);
    EXPECT_EQ(bits(eq::K0), bits(float(1 + c * c)));
    EXPECT_EQ(bits(eq::KB), bits(float(c * PI * (1000 / RATE) / std::sin(2 * PI * 1000 / RATE))));
    EXPECT_EQ(bits(eq::KA), bits(float(2 * (c * c - 1))));
    EXPECT_EQ(bits(eq::KP), bits(eq::K0 + eq::KB));
    EXPECT_EQ(bits(eq::KM), bits(eq::K0 - eq::KB));
    EXPECT_EQ(bits(eq::A1P), bits(-(eq::KA / eq::KP)));
}

// The gain law's offset is the float nearest 126.942696, and its dB factor
// one twentieth of the same method's log2(10): the bit pattern of 10.0 read
// as a fixed-point number with 23 fraction bits, less the offset.
TEST(Constants, GainLawIsItsDerivation) {
    EXPECT_EQ(bits(eq::POW2_OFFSET), bits(float(126.942696L)));
    const Long log2_10 = Long(bits(10.0f)) / (1 << 23) - Long(eq::POW2_OFFSET);
    EXPECT_EQ(bits(eq::DB_TO_LOG2), bits(float(log2_10 / 20)));
    EXPECT_EQ(bits(eq::POW2_FLOOR), bits(eq::coarse_pow2(-126.0f)));
}

// At the Flat preset's value the gain law gives exactly 1.0, so either
// peaking form has a numerator equal to its denominator.
TEST(Constants, FlatValueMakesThePeakingStageUnity) {
    constexpr float FLAT_DB = 0.34653f;
    EXPECT_EQ(eq::db_to_gain(FLAT_DB), 1.0f);
    for (const float mid : {FLAT_DB, -FLAT_DB}) {
        const eq::PeakCoefficients k = eq::peak_coefficients(mid);
        EXPECT_EQ(k.b0, k.a0) << mid;
        EXPECT_EQ(k.b2, k.a2) << mid;
        EXPECT_EQ(k.a1, eq::A1P) << mid;
    }
}

}  // namespace
