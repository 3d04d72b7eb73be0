// The demo's probe: writes a test signal of steady tones, and measures what
// an LV2 host's run of the equaliser did to each tone, beside what the
// design predicts for the same control values; and writes an impulse and
// tabulates the magnitude response an LV2 host's run made of it; and names
// the version of the loop the module runs on this processor.
//
//   eq_probe signal FILE                       write the test signal
//   eq_probe report IN OUT LOW MID HIGH        measure OUT against IN
//   eq_probe impulse FILE                      write an impulse
//   eq_probe response IN OUT LOW MID HIGH      CSV on stdout: frequency,
//                                              measured dB, design dB
//   eq_probe loop                              the loop's version here

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "bundle_config.hpp"
#include "design_response.hpp"
#include "dtft.hpp"
#include "loop_version.hpp"
#include "wav.hpp"

namespace {

constexpr std::uint32_t RATE = 48000;
// Whole numbers of cycles per second, so each tone fills the one-second
// window exactly and the tones do not leak into each other's bins.
constexpr double TONES_HZ[] = {50, 150, 1000, 3000, 10000};
// Each tone's amplitude: the sum stays below full scale even with all three
// controls at +24 dB.
constexpr double TONE_AMPLITUDE = 0.01;
constexpr std::uint32_t SECONDS = 3;
// Measured over the last second, long after the filters have settled.
constexpr std::uint32_t WINDOW_START = RATE * (SECONDS - 1);
// The response's table: points evenly spaced in log from 10 Hz to 24 kHz.
constexpr int RESPONSE_POINTS = 400;

std::vector<float> test_signal() {
    std::vector<float> x(RATE * SECONDS);
    for (std::size_t n = 0; n < x.size(); ++n) {
        double sum = 0.0;
        for (double f : TONES_HZ) sum += TONE_AMPLITUDE * std::sin(2.0 * std::numbers::pi * f * double(n) / RATE);
        x[n] = float(sum);
    }
    return x;
}

std::complex<double> tone_phasor(const std::vector<float>& x, double f) {
    std::complex<double> sum;
    for (std::size_t n = WINDOW_START; n < WINDOW_START + RATE; ++n)
        sum += double(x[n]) * std::polar(1.0, -2.0 * std::numbers::pi * f * double(n) / RATE);
    return sum;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "eq_probe: %s\n", message.c_str());
    return 2;
}

std::optional<std::vector<float>> read_probe(const std::string& path, std::size_t least_samples) {
    auto audio = wav::read(path);
    if (!audio || audio->channels != 1 || audio->rate != RATE || audio->samples.size() < least_samples)
        return std::nullopt;
    return std::move(audio->samples);
}

// What the plugin does with a control value: the declared range, NaN as default.
double as_plugin_takes_it(const char* text, bool& clamped) {
    const double v = std::strtod(text, nullptr);
    const auto& r = eq::GAIN_RANGE_DB;
    const double taken = std::isnan(v) ? r.default_value : std::clamp(v, double(r.minimum), double(r.maximum));
    clamped = clamped || std::isnan(v) || v < double(r.minimum) || v > double(r.maximum);
    return taken;
}

int usage() {
    std::fprintf(stderr, "usage: eq_probe signal FILE | eq_probe report IN OUT LOW_DB MID_DB HIGH_DB\n"
                         "       eq_probe impulse FILE | eq_probe response IN OUT LOW_DB MID_DB HIGH_DB\n"
                         "       eq_probe loop\n");
    return 2;
}

struct FeatureName {
    std::uint32_t bit;
    const char* name;
};
constexpr FeatureName FEATURE_NAMES[] = {
    {eq::CPU_AVX, "AVX"}, {eq::CPU_FMA, "FMA"}, {eq::CPU_NEON, "NEON"}, {eq::CPU_VFPV4, "VFPv4"}};

// The module chooses its version once, when it is loaded, and says nothing
// through LV2; this program is linked from the same signal-path library
// (eq_dsp), whose load-time choice it reports, with the features it saw.
int loop_version() {
    const eq::LoopVersion& chosen = eq::chosen_loop_version();
    const auto versions = eq::loop_versions();
    if (versions.size() == 1) {
        std::printf("%s (the module's only version for this processor)\n", chosen.name);
        return 0;
    }
    std::string names, features;
    std::uint32_t asked = 0;
    for (const eq::LoopVersion* version : versions) {
        names += (names.empty() ? "" : ", ") + std::string(version->name);
        asked |= version->requires_features;
    }
    const std::uint32_t has = eq::cpu_features() & asked;
    for (const FeatureName& feature : FEATURE_NAMES)
        if ((has & feature.bit) != 0) features += (features.empty() ? "" : ", ") + std::string(feature.name);
    std::printf("%s (of %s, as the module chooses when it is loaded; this processor has %s)\n", chosen.name,
                names.c_str(), features.empty() ? "none of the features they ask for" : features.c_str());
    return 0;
}

int report(const std::vector<float>& in, const std::vector<float>& out, double low, double mid, double high) {
    std::printf("%10s  %14s  %12s  %10s\n", "frequency", "through host", "design", "difference");
    for (double f : TONES_HZ) {
        const double measured = design::to_db(std::abs(tone_phasor(out, f)) / std::abs(tone_phasor(in, f)));
        const double predicted = design::to_db(std::abs(design::chain(low, mid, high, f)));
        std::printf("%7.0f Hz  %+11.3f dB  %+9.3f dB  %+7.4f dB\n", f, measured, predicted, measured - predicted);
    }
    return 0;
}

int response(const std::vector<float>& in, const std::vector<float>& out, double low, double mid, double high) {
    std::printf("hz,measured_db,design_db\n");
    for (int i = 0; i < RESPONSE_POINTS; ++i) {
        const double f = 10.0 * std::pow(2400.0, i / double(RESPONSE_POINTS - 1));
        const double measured = meter::magnitude_db(out, f) - meter::magnitude_db(in, f);
        std::printf("%.3f,%.5f,%.5f\n", f, measured, design::to_db(std::abs(design::chain(low, mid, high, f))));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "loop" && argc == 2) return loop_version();
    if (command == "signal" && argc == 3)
        return wav::write_mono_float(argv[2], RATE, test_signal()) ? 0 : fail(std::string("cannot write ") + argv[2]);
    if (command == "impulse" && argc == 3) {
        std::vector<float> impulse(meter::IMPULSE_LENGTH, 0.0f);
        impulse[0] = meter::HOST_IMPULSE_HEIGHT;
        return wav::write_mono_float(argv[2], RATE, impulse) ? 0 : fail(std::string("cannot write ") + argv[2]);
    }
    const bool tones = command == "report";
    if ((!tones && command != "response") || argc != 7) return usage();

    const std::size_t least = tones ? WINDOW_START + RATE : meter::IMPULSE_LENGTH;
    const auto in = read_probe(argv[2], least);
    const auto out = read_probe(argv[3], least);
    if (!in || !out) return fail("the probe files must be mono 48 kHz WAV files that eq_probe " + command + " reads");

    bool clamped = false;
    const double low = as_plugin_takes_it(argv[4], clamped);
    const double mid = as_plugin_takes_it(argv[5], clamped);
    const double high = as_plugin_takes_it(argv[6], clamped);
    if (!tones) return response(*in, *out, low, mid, high);
    std::printf("controls: low %+.2f dB, mid %+.2f dB, high %+.2f dB%s\n", low, mid, high,
                clamped ? " (clamped to the declared range, as the plugin does)" : "");
    return report(*in, *out, low, mid, high);
}
