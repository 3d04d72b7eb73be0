// The plugin as a system-wide equaliser in PipeWire: both filter-chain
// set-ups installed with the bundle, loaded as a user's PipeWire loads
// them, in a private headless PipeWire of the test's own
// (pipewire_daemon.hpp). The test's client plays into an EQ's sink and
// records the null sink, driving every cycle itself, so the recording is
// the module's own output, bit for bit. What a user sees of each set-up
// (the sink's name, its channels, the controls and their start values) is
// read back from the running daemon.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bundle_config.hpp"
#include "command.hpp"
#include "flush_to_zero.hpp"
#include "lv2_module.hpp"
#include "missing_host.hpp"
#include "pipewire_daemon.hpp"
#include "process.hpp"
#include "signals.hpp"

namespace {

namespace fs = std::filesystem;
using test::wait_for;

constexpr float FLAT_DB = 0.34653f;  // where the shipped set-ups start
constexpr std::uint32_t QUANTUM = test::PipeWireDaemon::QUANTUM;
constexpr std::uint32_t RATE = test::PipeWireDaemon::RATE;
constexpr const char* NULL_SINK = test::PipeWireDaemon::NULL_SINK;

// Each installed set-up as a user's tools show it (pavucontrol, wpctl
// status, pw-dump), written out as the README names it: the sink's node
// name, which pw-cli takes, its description and its channels.
struct SetupSeen {
    std::string node;
    std::string description;
    std::vector<std::string> channels;
    std::string sink() const { return "effect_input." + node; }
    std::string output() const { return "effect_output." + node; }  // the stream the EQ plays from
};
const SetupSeen STEREO{"trevik_3_band_eq", "Trevik 3-Band EQ", {"FL", "FR"}};
const SetupSeen MONO{"trevik_3_band_eq_mono", "Trevik 3-Band EQ (mono)", {"MONO"}};
const std::vector<std::pair<std::string, float>> START_CONTROLS{
    {"eq:low_gain", FLAT_DB}, {"eq:mid_gain", FLAT_DB}, {"eq:high_gain", FLAT_DB}};

// What a command prints, run with the environment given added.
std::string output_of(const std::string& command, const std::map<std::string, std::string>& env) {
    return test::run_command(command, env).text;
}

// A private PipeWire with both installed set-ups and a null sink,
// "test_output", of `positions` for the EQs to play into. `default_sink`
// is WirePlumber's configured default, kept as a user's choice is kept;
// the plugin is looked for in `lv2_path`.
class PipeWireHost : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"pipewire", "wireplumber", "dbus-daemon", "pw-cli"})
            if (test::run_command(std::string("command -v ") + tool).text.empty())
                EQ_MISSING_HOST("no " << tool << " (Debian's pipewire-bin, wireplumber, dbus-daemon)");
    }

    void start(const std::string& positions, const std::string& default_sink,
               const std::string& lv2_path = EQ_TEST_LV2_PATH) {
        std::vector<fs::path> configs;
        for (const char* setup : {"stereo", "mono"})
            configs.push_back(fs::path(EQ_TEST_PIPEWIRE_DIR) / (std::string("trevik_3_band_eq-") + setup + ".conf"));
        const fs::path dir =
            fs::path(EQ_TEST_WORK_DIR) /
            ("pipewire-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()));
        ASSERT_TRUE(daemon.start(dir, {positions, configs, default_sink, lv2_path}));
    }

    // Both set-ups as a user sees them, read back from the daemon once
    // WirePlumber has linked each EQ's output: the sink's description, its
    // channels, and the plugin's controls with their start values.
    void expect_setups_as_users_see_them() {
        for (const SetupSeen* setup : {&STEREO, &MONO}) {
            ASSERT_TRUE(wait_for([&] { return !daemon.linked_from(setup->output()).empty(); }))
                << setup->output() << " is not linked";
            const auto seen = daemon.node(setup->sink());
            ASSERT_TRUE(seen) << "no sink " << setup->sink();
            EXPECT_EQ(seen->description, setup->description) << setup->sink();
            EXPECT_EQ(seen->channels, setup->channels) << setup->sink();
            EXPECT_EQ(seen->controls, START_CONTROLS) << setup->sink();
        }
    }

    // Each EQ plays into the null sink only: never into the other EQ's sink,
    // where the signal would pass through the EQ twice.
    void expect_each_eq_plays_into_the_null_sink() {
        for (const SetupSeen* setup : {&STEREO, &MONO})
            for (const auto& peer : daemon.linked_from(setup->output()))
                EXPECT_EQ(peer, NULL_SINK) << setup->output() << " plays into " << peer;
    }

    // Sets a control as the README tells users to, by the sink's node name,
    // and waits until the daemon holds the new value.
    void set_control(const SetupSeen& setup, const std::string& control, float value) {
        output_of("pw-cli set-param " + setup.sink() + " Props '{ params = [ \"" + control + "\" " +
                      std::to_string(value) + " ] }'",
                  daemon.env());
        EXPECT_TRUE(wait_for([&] {
            const auto seen = daemon.node(setup.sink());
            if (seen)
                for (const auto& [name, current] : seen->controls)
                    if (name == control) return test::same_value(current, value);
            return false;
        })) << control
            << " is not " << value << " in " << setup.sink();
    }

    test::PipeWireDaemon daemon;
};

// The module's output, in-process, in cycles of QUANTUM from the start of
// `in`, on a thread without flush-to-zero, as PipeWire's data thread runs
// (0.3.65 sets it, for cpu.zero.denormals, on its main thread only): the
// controls at `first` for `switch_at` samples, then at `then`.
std::vector<float> in_process(const std::vector<float>& in, std::array<float, 3> first, std::array<float, 3> then,
                              std::size_t switch_at) {
    const test::Lv2Module module(EQ_INSTALLED_MODULE);  // loading it sets flush-to-zero on this thread
    const test::FlushToZero as_pipewire(false);
    test::EqInstance eq(module);
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += QUANTUM) {
        eq.controls = at < switch_at ? first : then;
        eq.run(in.data() + at, out.data() + at, std::uint32_t(std::min<std::size_t>(QUANTUM, in.size() - at)));
    }
    return out;
}

// `n` samples of noise and a tone, then silence up to `length`.
std::vector<float> played_signal(std::size_t n, std::size_t length, std::uint32_t seed) {
    auto x = test::noise_and_tone(n, seed);
    x.resize(length, 0.0f);
    return x;
}

std::size_t cycles_for(std::size_t frames) { return (frames + QUANTUM - 1) / QUANTUM; }

std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> out;
    for (std::size_t i = 0; i < left.size(); ++i) out.insert(out.end(), {left[i], right[i]});
    return out;
}

std::vector<float> channel(const std::vector<float>& interleaved, std::size_t channels, std::size_t c) {
    std::vector<float> out;
    for (std::size_t i = c; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

// How a recording differs from what was expected, compared as IEEE floats
// on a thread without flush-to-zero (this one reads subnormal values as
// zero once it has loaded the module): subnormal values exactly, and -0 as
// +0, which it becomes where PipeWire's mixer adds the other EQ's silence.
struct Difference {
    std::size_t first;  // the first sample that differs, or the length
    float worst;
};
Difference difference(const std::vector<float>& recorded, const std::vector<float>& expected) {
    const test::FlushToZero exact(false);
    std::size_t first = 0;
    while (first < recorded.size() && first < expected.size() && test::same_value(recorded[first], expected[first]))
        ++first;
    if (recorded.size() != expected.size()) first = std::min(first, std::min(recorded.size(), expected.size()));
    return {first, test::worst_difference(recorded, expected)};
}

// The default output, as PipeWire's "default" metadata names it.
std::string default_sink(const std::map<std::string, std::string>& env) {
    static const std::regex name(R"re("name": *"([^"]*)")re");
    const std::string text = output_of("pw-metadata 0 default.audio.sink", env);
    std::smatch found;
    return std::regex_search(text, found, name) ? found[1].str() : std::string();
}

// A node's id, as `pw-cli ls Node` lists it, for `wpctl set-default ID`.
std::string node_id(const std::string& node, const std::map<std::string, std::string>& env) {
    std::istringstream listed(output_of("pw-cli ls Node", env));
    std::string id;
    for (std::string line; std::getline(listed, line);) {
        if (const auto at = line.find("id "); at != std::string::npos && line.find(", type ") != std::string::npos)
            id = line.substr(at + 3, line.find(',') - at - 3);
        if (line.find("node.name = \"" + node + "\"") != std::string::npos) return id;
    }
    return {};
}

using PipeWireMono = PipeWireHost;
using PipeWireStereo = PipeWireHost;
using PipeWireWithoutThePlugin = PipeWireHost;
using PipeWireRemoval = PipeWireHost;

// The mono set-up, with the stereo EQ as the default sink: 3 s through the
// EQ and 1 s after it, as the module processes them on a thread without
// flush-to-zero, bit for bit, with the mid gain set to +12 dB by the sink's
// name between two cycles, from the next cycle on.
TEST_F(PipeWireMono, PlaysAFileAsTheModuleAndTakesAGainWhilePlaying) {
    start("MONO", STEREO.sink());
    if (HasFatalFailure()) return;
    expect_setups_as_users_see_them();
    if (HasFatalFailure()) return;
    const std::size_t n = 3 * RATE, cycles = cycles_for(n + RATE), switch_cycle = 47;  // about 1 s in
    const auto in = played_signal(n, cycles * QUANTUM, 1);
    const auto out = daemon.play(MONO.sink(), MONO.channels, in, NULL_SINK, {"MONO"}, cycles, [&](std::size_t c) {
        if (c == switch_cycle) set_control(MONO, "eq:mid_gain", 12.0f);
    });
    ASSERT_TRUE(out);
    const std::array<float, 3> flat{FLAT_DB, FLAT_DB, FLAT_DB}, boosted{FLAT_DB, 12.0f, FLAT_DB};
    const auto expected = in_process(in, flat, boosted, switch_cycle * QUANTUM);
    const auto [first, worst] = difference(*out, expected);
    EXPECT_EQ(first, expected.size()) << "worst difference " << worst << ", first at sample " << first
                                      << " (the gain switched at " << switch_cycle * QUANTUM << ")";
    expect_each_eq_plays_into_the_null_sink();
}

// The stereo set-up, with the mono EQ as the default sink: an instance per
// channel, each channel the module's own output for that channel's signal,
// through the EQ once, and a gain set on both at once.
TEST_F(PipeWireStereo, ProcessesEachChannelAsTheModuleDoes) {
    start("FL FR", MONO.sink());
    if (HasFatalFailure()) return;
    expect_setups_as_users_see_them();
    if (HasFatalFailure()) return;
    set_control(STEREO, "eq:low_gain", 6.0f);
    const std::size_t n = RATE, cycles = cycles_for(n + RATE / 2);
    const auto left = played_signal(n, cycles * QUANTUM, 3), right = played_signal(n, cycles * QUANTUM, 4);
    const auto out = daemon.play(STEREO.sink(), STEREO.channels, interleave(left, right), NULL_SINK, {"FL", "FR"},
                                 cycles, [](std::size_t) {});
    ASSERT_TRUE(out);
    const std::array<float, 3> set{6.0f, FLAT_DB, FLAT_DB};
    for (const auto& [c, signal] : {std::pair{0, &left}, std::pair{1, &right}}) {
        const auto expected = in_process(*signal, set, set, signal->size());
        const auto [first, worst] = difference(channel(*out, 2, std::size_t(c)), expected);
        EXPECT_EQ(first, expected.size())
            << "channel " << c << ": worst difference " << worst << ", first at sample " << first;
    }
    expect_each_eq_plays_into_the_null_sink();
}

// With the plugin gone (the package removed, the bundle moved) and both
// set-ups still installed, PipeWire starts and plays as before, without
// the EQ.
TEST_F(PipeWireWithoutThePlugin, StartsAndPlaysWithoutTheEq) {
    const fs::path nowhere = fs::path(EQ_TEST_WORK_DIR) / "pipewire-no-lv2";
    fs::create_directories(nowhere);
    start("FL FR", "", nowhere.string());
    if (HasFatalFailure()) return;
    EXPECT_NE(daemon.log().find(std::string("can't load plugin ") + eq::PLUGIN_URI), std::string::npos) << daemon.log();
    for (const SetupSeen* setup : {&STEREO, &MONO}) EXPECT_FALSE(daemon.node(setup->sink())) << setup->sink();
    const std::size_t cycles = cycles_for(RATE / 2);
    const auto interleaved = interleave(played_signal(RATE / 4, cycles * QUANTUM, 5),
                                        played_signal(RATE / 4, cycles * QUANTUM, 6));
    const auto out = daemon.play(NULL_SINK, {"FL", "FR"}, interleaved, NULL_SINK, {"FL", "FR"}, cycles,
                                 [](std::size_t) {});
    ASSERT_TRUE(out);
    EXPECT_TRUE(test::bit_identical(*out, interleaved)) << "worst difference " << difference(*out, interleaved).worst;
    EXPECT_TRUE(daemon.running());
}

// The stereo EQ chosen as the default output with `wpctl set-default`, its
// set-up removed and PipeWire restarted, then the set-up put back: with
// the device chosen again before the removal, as the README says, the
// device stays the default; without it WirePlumber, which keeps the EQ as
// the user's choice, makes the EQ the default again.
TEST_F(PipeWireRemoval, TheDeviceChosenAgainStaysTheDefaultWhenTheEqIsBack) {
    struct Case {
        bool device_chosen_again;
        std::string default_when_back;
    };
    for (const Case& c : {Case{true, NULL_SINK}, Case{false, STEREO.sink()}}) {
        SCOPED_TRACE(c.device_chosen_again ? "the device chosen again before the removal" : "the EQ left chosen");
        start("FL FR", "");
        if (HasFatalFailure()) return;
        const fs::path saved = fs::path(daemon.env().at("XDG_STATE_HOME")) / "wireplumber/default-nodes";
        // As a user does it, and until WirePlumber has saved the choice;
        // once WirePlumber has published a default, so that wpctl finds
        // the metadata it sets.
        const auto choose = [&](const std::string& node) {
            std::string id;
            ASSERT_TRUE(wait_for([&] { return !(id = node_id(node, daemon.env())).empty(); })) << "no node " << node;
            ASSERT_TRUE(wait_for([&] { return !default_sink(daemon.env()).empty(); }))
                << "WirePlumber chose no default";
            output_of("wpctl set-default " + id, daemon.env());
            ASSERT_TRUE(wait_for([&] {
                std::ifstream file(saved);
                const std::string text{std::istreambuf_iterator<char>(file), {}};
                return default_sink(daemon.env()) == node &&
                       text.find("default.configured.audio.sink=" + node + "\n") != std::string::npos;
            })) << node
                << " did not become the saved default";
        };
        choose(STEREO.sink());
        if (HasFatalFailure()) return;
        if (c.device_chosen_again) choose(NULL_SINK);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(daemon.restart({}));
        EXPECT_TRUE(wait_for([&] { return default_sink(daemon.env()) == NULL_SINK; }))
            << "without the EQ the default is " << default_sink(daemon.env());
        ASSERT_TRUE(daemon.restart({fs::path(EQ_TEST_PIPEWIRE_DIR) / "trevik_3_band_eq-stereo.conf"}));
        ASSERT_TRUE(wait_for([&] { return !daemon.linked_from(STEREO.output()).empty(); })) << "the EQ is not back";
        EXPECT_TRUE(wait_for([&] { return default_sink(daemon.env()) == c.default_when_back; }))
            << "with the EQ back the default is " << default_sink(daemon.env());
    }
}

}  // namespace
