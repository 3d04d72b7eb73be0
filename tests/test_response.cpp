// Magnitude responses of the stages and of the whole chain against the
// design, evaluated in double precision from the analog prototypes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "chain.hpp"
#include "mul_add.hpp"
#include "response_meter.hpp"
#include "signals.hpp"

namespace {

using test::impulse_response;
using test::magnitude_db;
using test::worst_error_db;
using Rounding = test::SeparateMulAdd;  // a stage's response hardly depends on it

constexpr double TOLERANCE_DB = 0.01;

std::vector<float> chain_impulse_response(float low, float mid, float high) {
    eq::ChainState state{};
    std::vector<float> h = test::impulse(test::IMPULSE_LENGTH);
    eq::process_block(state, eq::block_controls(low, mid, high), h.data(), h.data(), std::uint32_t(h.size()));
    return h;
}

// A gain applied to one branch of a split, from the gain law.
class SplitShelfResponse : public testing::TestWithParam<float> {};

TEST_P(SplitShelfResponse, LowShelfMatchesDesign) {
    const float gain = eq::db_to_gain(GetParam());
    const eq::SplitTaps taps = eq::low_shelf_taps(eq::LOW_SPLIT, gain);
    eq::SplitShelf st{};
    const auto h = impulse_response([&](float x) { return eq::split_shelf<Rounding>(st, taps, x); });
    EXPECT_LT(worst_error_db(h, [&](double f) { return design::low_shelf(gain, f); }), TOLERANCE_DB);
}

TEST_P(SplitShelfResponse, HighShelfMatchesDesign) {
    const float gain = eq::db_to_gain(GetParam());
    const eq::SplitTaps taps = eq::high_shelf_taps(eq::HIGH_SPLIT, gain);
    eq::SplitShelf st{};
    const auto h = impulse_response([&](float x) { return eq::split_shelf<Rounding>(st, taps, x); });
    EXPECT_LT(worst_error_db(h, [&](double f) { return design::high_shelf(gain, f); }), TOLERANCE_DB);
}

INSTANTIATE_TEST_SUITE_P(GainsInDecibels, SplitShelfResponse, testing::Values(-24.0f, -12.0f, 0.0f, 12.0f, 24.0f));

// Each branch alone is the third-order Butterworth of its crossover: 3 dB
// down at fc, and the design's response down to -60 dB (below that the
// rounding of the recursions shows). A gain of 0 on one branch leaves the
// other alone: the low shelf at 0 is the high-pass, the high shelf the low-pass.
TEST(SplitShelf, BranchesAreThirdOrderButterworth) {
    struct Split {
        const eq::SplitCoefficients* k;
        double fc;
    };
    for (const Split& c : {Split{&eq::LOW_SPLIT, 150.0}, Split{&eq::HIGH_SPLIT, 3000.0}})
        for (const bool low : {true, false}) {
            const eq::SplitTaps taps = low ? eq::high_shelf_taps(*c.k, 0.0f) : eq::low_shelf_taps(*c.k, 0.0f);
            eq::SplitShelf st{};
            const auto h = impulse_response([&](float x) { return eq::split_shelf<Rounding>(st, taps, x); });
            const auto design_db = [&](double f) {
                return design::to_db(std::abs(low ? design::split_low(c.fc, f) : design::split_high(c.fc, f)));
            };
            EXPECT_NEAR(magnitude_db(h, c.fc), -3.0103, 0.005) << c.fc << (low ? " low" : " high");
            for (double f : test::log_grid()) {
                if (design_db(f) > -60.0) {
                    EXPECT_NEAR(magnitude_db(h, f), design_db(f), TOLERANCE_DB) << c.fc << " " << f;
                }
            }
        }
}

// The two branches sum to an allpass: with a gain of exactly 1 only the
// rounding of the 32-bit constants is left.
TEST(SplitShelf, UnityGainIsFlat) {
    for (const eq::SplitCoefficients* k : {&eq::LOW_SPLIT, &eq::HIGH_SPLIT}) {
        const eq::SplitTaps taps = eq::low_shelf_taps(*k, 1.0f);
        eq::SplitShelf st{};
        const auto h = impulse_response([&](float x) { return eq::split_shelf<Rounding>(st, taps, x); });
        EXPECT_LT(worst_error_db(h, [](double) { return 1.0; }), 0.002);
    }
}

// Both coefficient forms, and the two zeros and a tiny boost at the switch.
class PeakResponse : public testing::TestWithParam<float> {};

TEST_P(PeakResponse, MatchesDesign) {
    const float mid = GetParam();
    const eq::PeakTaps k = eq::peak_taps(eq::peak_coefficients(mid));
    eq::PeakSection st{};
    const auto h = impulse_response([&](float x) { return eq::peak<Rounding>(st, k, x); });
    EXPECT_LT(worst_error_db(h, [&](double f) { return design::peak(mid, f); }), TOLERANCE_DB);
}

INSTANTIATE_TEST_SUITE_P(MidInDecibels, PeakResponse,
                         testing::Values(-24.0f, -12.0f, -3.5f, -0.0f, 0.0f, 1e-30f, 3.5f, 12.0f, 24.0f));

struct Setting {
    float low, mid, high;
};

class ChainResponse : public testing::TestWithParam<Setting> {};

TEST_P(ChainResponse, MatchesDesign) {
    const Setting s = GetParam();
    const auto h = chain_impulse_response(s.low, s.mid, s.high);
    EXPECT_LT(worst_error_db(h, [&](double f) { return design::chain(s.low, s.mid, s.high, f); }), TOLERANCE_DB);
}

// Test names such as low_m24_mid_p7d25_high_p1em30.
std::string setting_name(const testing::TestParamInfo<Setting>& info) {
    const auto part = [](const char* band, float db) {
        char text[32];
        std::snprintf(text, sizeof text, "%+g", double(db));
        std::string name = std::string(band) + "_";
        for (const char* c = text; *c; ++c) name += *c == '+' ? 'p' : *c == '-' ? 'm' : *c == '.' ? 'd' : *c;
        return name;
    };
    const Setting& s = info.param;
    return part("low", s.low) + "_" + part("mid", s.mid) + "_" + part("high", s.high);
}

INSTANTIATE_TEST_SUITE_P(Settings, ChainResponse,
                         testing::Values(Setting{0, 0, 0}, Setting{0, -0.0f, 0}, Setting{0, 1e-30f, 0},
                                         Setting{12, 0, 0}, Setting{-12, 0, 0}, Setting{24, 0, 0}, Setting{-24, 0, 0},
                                         Setting{0, 12, 0}, Setting{0, -12, 0}, Setting{0, 24, 0}, Setting{0, -24, 0},
                                         Setting{0, 0, 12}, Setting{0, 0, -12}, Setting{0, 0, 24}, Setting{0, 0, -24},
                                         Setting{6, -9, 3}, Setting{-24, 24, -24}, Setting{24, -24, 24},
                                         Setting{-3.5f, 7.25f, -18}),
                         setting_name);

// The figures the equaliser is known by, each at the frequency it is quoted at.
TEST(QuotedFigures, MatchTheMeasuredResponse) {
    struct Figure {
        const char* what;
        Setting setting;
        double hz, expected_db, within_db;
    };
    const Figure figures[] = {
        {"flat controls, bass", {0, 0, 0}, 50, -0.25, 0.01},
        {"flat controls, centre", {0, 0, 0}, 1000, +0.25, 0.02},
        {"flat controls, treble", {0, 0, 0}, 15000, -0.25, 0.01},
        {"tiny boost, centre", {0, 1e-30f, 0}, 1000, -0.25, 0.02},
        {"low +12", {12, 0, 0}, 20, +11.72, 0.02},
        {"high +12", {0, 0, 12}, 20000, +11.72, 0.02},
    };
    for (const Figure& fig : figures) {
        const auto h = chain_impulse_response(fig.setting.low, fig.setting.mid, fig.setting.high);
        EXPECT_NEAR(magnitude_db(h, fig.hz), fig.expected_db, fig.within_db) << fig.what;
    }
}

TEST(QuotedFigures, PeakingStage) {
    const auto peak_db = [](float mid, double hz) {
        const eq::PeakTaps k = eq::peak_taps(eq::peak_coefficients(mid));
        eq::PeakSection st{};
        return magnitude_db(impulse_response([&](float x) { return eq::peak<Rounding>(st, k, x); }), hz);
    };
    EXPECT_NEAR(peak_db(12, 1000), +11.72, 0.01);
    EXPECT_NEAR(peak_db(-12, 1000), -11.72, 0.01);
    EXPECT_NEAR(peak_db(24, 1000), +23.69, 0.01);
    // The band: at least half the peak in dB from 625 Hz to 1600 Hz.
    EXPECT_GE(peak_db(12, 625), 11.72 / 2);
    EXPECT_GE(peak_db(12, 1600), 11.72 / 2);
    // Crossing zero switches forms: about 0.5 dB at the centre.
    EXPECT_NEAR(peak_db(0, 1000) - peak_db(1e-30f, 1000), 0.5, 0.01);
}

// Every setting in the declared range is stable: an impulse dies away.
TEST(ChainStability, ImpulseDecaysAcrossTheControlRange) {
    const float corners[] = {-24, -12, 0, 12, 24};
    for (float low : corners)
        for (float mid : corners)
            for (float high : corners) {
                const auto h = chain_impulse_response(low, mid, high);
                float tail = 0.0f;
                for (std::size_t n = h.size() - 512; n < h.size(); ++n) tail = std::max(tail, std::fabs(h[n]));
                EXPECT_LT(tail, 1e-20f) << low << " " << mid << " " << high;
            }
}

}  // namespace
