// The plugin as a system-wide equaliser in PipeWire: the filter-chain
// set-ups installed with the bundle, loaded as a user's PipeWire loads
// them, in a private headless PipeWire of the test's own (its own D-Bus
// session bus and WirePlumber, local sockets in a folder of the test's, a
// dummy clock and a null sink for an output). A file played into the EQ's
// sink and recorded from the output is the module's own output for the
// file, bit for bit once aligned, and a gain set while it plays takes
// effect at a cycle's start. Every process the test starts it stops, by
// its process id.

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "lv2_module.hpp"
#include "process.hpp"
#include "signals.hpp"
#include "wav.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Process;
using test::wait_for;

constexpr float FLAT_DB = 0.34653f;  // where the shipped set-ups start
constexpr std::uint32_t QUANTUM = 1024;

// What a command prints, run with the environment given added.
std::string output_of(const std::string& command, const std::map<std::string, std::string>& env) {
    std::string line;
    for (const auto& [name, value] : env) line += name + "='" + value + "' ";
    return test::run_command(line + command).text;
}

// A private PipeWire with the installed set-up `setup` (stereo or mono)
// loaded, and a null sink of `channels` for the EQ to play into.
class PipeWireHost : public testing::Test {
protected:
    void start(const std::string& setup, const std::string& positions) {
        for (const char* tool : {"pipewire", "wireplumber", "dbus-daemon", "pw-play", "pw-record", "pw-cli"})
            if (output_of(std::string("command -v ") + tool, {}).empty())
                FAIL() << "no " << tool << " (scripts/test installs Debian's pipewire-bin, wireplumber, dbus-daemon)";
        dir = fs::path(EQ_TEST_WORK_DIR) / ("pipewire-" + setup);
        fs::remove_all(dir);
        for (const char* sub : {"run", "conf/pipewire.conf.d", "state", "config", "data"})
            fs::create_directories(dir / sub);
        fs::copy_file(fs::path(EQ_TEST_PIPEWIRE_DIR) / ("trevik_3_band_eq-" + setup + ".conf"),
                      dir / "conf/pipewire.conf.d" / ("trevik_3_band_eq-" + setup + ".conf"));
        std::ofstream(dir / "conf/pipewire.conf") << daemon_config(positions);
        env = {{"XDG_RUNTIME_DIR", (dir / "run").string()},
               {"PIPEWIRE_RUNTIME_DIR", (dir / "run").string()},
               {"XDG_STATE_HOME", (dir / "state").string()},
               {"XDG_CONFIG_HOME", (dir / "config").string()},
               {"XDG_DATA_HOME", (dir / "data").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "run/bus").string()},
               {"LV2_PATH", EQ_TEST_LV2_PATH}};
        const fs::path log = dir / "daemons.log";
        bus = std::make_unique<Process>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                                 "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]},
                                        env, log);
        auto daemon_env = env;
        daemon_env["PIPEWIRE_CONFIG_DIR"] = (dir / "conf").string();
        pipewire = std::make_unique<Process>(std::vector<std::string>{"pipewire"}, daemon_env, log);
        ASSERT_TRUE(bus->started() && pipewire->started());
        ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "run/pipewire-0"); })) << "no PipeWire socket";
        session = std::make_unique<Process>(std::vector<std::string>{"wireplumber"}, env, log);
        ASSERT_TRUE(session->started());
        ASSERT_TRUE(wait_for([&] { return !(eq_node = node_id("effect_input." + node)).empty(); }))
            << output_of("pw-cli ls Node", env);
    }
    void TearDown() override {
        session.reset();
        pipewire.reset();
        bus.reset();
    }

    // A daemon like a desktop's, but headless: a dummy clock at 48 kHz in
    // cycles of QUANTUM, and a null sink as the only output.
    static std::string daemon_config(const std::string& positions) {
        return "context.properties = {\n"
               "    core.daemon = true\n    core.name = pipewire-0\n    support.dbus = false\n"
               "    default.clock.rate = 48000\n"
               "    default.clock.quantum = " + std::to_string(QUANTUM) + "\n"
               "    default.clock.min-quantum = " + std::to_string(QUANTUM) + "\n"
               "    default.clock.max-quantum = " + std::to_string(QUANTUM) + "\n"
               "    mem.allow-mlock = false\n}\n"
               "context.spa-libs = {\n"
               "    audio.convert.* = audioconvert/libspa-audioconvert\n    support.* = support/libspa-support\n}\n"
               "context.modules = [\n"
               "    { name = libpipewire-module-protocol-native }\n    { name = libpipewire-module-metadata }\n"
               "    { name = libpipewire-module-spa-node-factory }\n    { name = libpipewire-module-client-node }\n"
               "    { name = libpipewire-module-access }\n    { name = libpipewire-module-adapter }\n"
               "    { name = libpipewire-module-link-factory }\n    { name = libpipewire-module-session-manager }\n"
               "]\n"
               "context.objects = [\n"
               "    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver\n"
               "          node.group = pipewire.dummy priority.driver = 20000 } }\n"
               "    { factory = adapter args = { factory.name = support.null-audio-sink node.name = test_output\n"
               "          media.class = Audio/Sink audio.position = [ " + positions + " ] } }\n"
               "]\n";
    }

    std::string node_id(const std::string& name) const {
        std::string id;
        std::istringstream lines(output_of("pw-cli ls Node", env));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\tid ") == 0) id = line.substr(4, line.find(',') - 4);
            if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
        }
        return {};
    }

    // Plays `file` into the EQ's sink while recording the null sink's
    // output; `before` runs before each take, `during` while it plays. The clients are ordinary
    // processes: on a loaded machine a cycle can pass without their data,
    // and the recording then has a gap of silence where the signal never is
    // silent. Such a take is played again, up to three times in all.
    template <class Before, class During>
    std::optional<wav::Audio> play_and_record(const fs::path& file, std::uint16_t channels, std::size_t length,
                                              Before before, During during) {
        std::optional<wav::Audio> recorded;
        for (int take = 1; take <= 3; ++take) {
            const fs::path recording = dir / ("recorded-" + std::to_string(take) + ".wav");
            const fs::path log = dir / "clients.log";
            before();
            Process record({"pw-record", "--target", "test_output", "--rate", "48000", "--channels",
                            std::to_string(channels), "--format", "f32", recording.string()},
                           env, log);
            std::this_thread::sleep_for(500ms);
            Process play({"pw-play", "--target", "effect_input." + node, file.string()}, env, log);
            during();
            play.wait();
            std::this_thread::sleep_for(300ms);
            record.stop(SIGINT);
            recorded = wav::read(recording.string());
            if (!recorded || !has_gap(*recorded, length)) return recorded;
            std::printf("take %d: the recording has a gap; playing again\n", take);
        }
        return recorded;
    }

    // Whether the recording, from its first sound for `length` frames, has a
    // run of a cycle's worth of exact zeros in any channel.
    static bool has_gap(const wav::Audio& recorded, std::size_t length) {
        const std::size_t frames = recorded.samples.size() / recorded.channels;
        std::size_t first = 0;
        while (first < frames && recorded.samples[first * recorded.channels] == 0.0f) ++first;
        for (std::uint16_t c = 0; c < recorded.channels; ++c) {
            std::size_t zeros = 0;
            for (std::size_t i = first; i < frames && i < first + length; ++i) {
                zeros = recorded.samples[i * recorded.channels + c] == 0.0f ? zeros + 1 : 0;
                if (zeros >= QUANTUM) return true;
            }
        }
        return first + length > frames;
    }

    std::string node = "trevik_3_band_eq";
    fs::path dir;
    std::map<std::string, std::string> env;
    std::string eq_node;
    std::unique_ptr<Process> bus, pipewire, session;
};

// The module's output, in-process, in cycles of QUANTUM from the start of
// `in`: the controls at `first` for `switch_at` samples, then at `then`.
std::vector<float> in_process(const std::vector<float>& in, std::array<float, 3> first, std::array<float, 3> then,
                              std::size_t switch_at) {
    const test::Lv2Module module(EQ_INSTALLED_MODULE);
    test::EqInstance eq(module);
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += QUANTUM) {
        eq.controls = at < switch_at ? first : then;
        eq.run(in.data() + at, out.data() + at, std::uint32_t(std::min<std::size_t>(QUANTUM, in.size() - at)));
    }
    return out;
}

// The recorded channel `channel` from where `played` starts (its first
// sample is not zero, and silence through the EQ stays silent).
std::vector<float> aligned(const wav::Audio& recorded, std::uint16_t channel, std::size_t length) {
    std::vector<float> out;
    std::size_t first = 0;
    const std::size_t frames = recorded.samples.size() / recorded.channels;
    while (first < frames && recorded.samples[first * recorded.channels + channel] == 0.0f) ++first;
    for (std::size_t i = first; i < frames && out.size() < length; ++i)
        out.push_back(recorded.samples[i * recorded.channels + channel]);
    return out;
}

// A signal that starts with a sample other than zero, padded with half a
// second of silence (pw-play drops the last part-filled cycle).
std::vector<float> played_signal(std::size_t n, std::uint32_t seed) {
    auto x = test::noise_and_tone(n, seed);
    x[0] = 0.5f;
    x.resize(n + 24000, 0.0f);
    return x;
}

using PipeWireMono = PipeWireHost;
using PipeWireStereo = PipeWireHost;

// The mono set-up: the file through the EQ as the module processes it, and
// the mid gain set to +12 dB while it plays, from the start of a cycle.
TEST_F(PipeWireMono, PlaysAFileAsTheModuleAndTakesAGainWhilePlaying) {
    node = "trevik_3_band_eq_mono";
    start("mono", "MONO");
    if (HasFatalFailure()) return;
    const std::size_t n = 3 * 48000;
    const auto in = played_signal(n, 1);
    ASSERT_TRUE(wav::write_mono_float((dir / "in.wav").string(), 48000, in));
    const auto set_mid = [&](const char* db) {
        output_of("pw-cli set-param " + eq_node + " Props '{ params = [ \"eq:mid_gain\" " + db + " ] }'", env);
    };
    const auto recorded = play_and_record(
        dir / "in.wav", 1, n, [&] { set_mid("0.34653"); },
        [&] {
            std::this_thread::sleep_for(1500ms);
            set_mid("12.0");
        });
    ASSERT_TRUE(recorded && recorded->channels == 1) << "pw-record wrote no mono file";
    const auto out = aligned(*recorded, 0, n);
    ASSERT_EQ(out.size(), n);

    const std::array<float, 3> flat{FLAT_DB, FLAT_DB, FLAT_DB}, boosted{FLAT_DB, 12.0f, FLAT_DB};
    const auto before = in_process(in, flat, flat, in.size());
    std::size_t first_change = 0;
    while (first_change < n && out[first_change] == before[first_change]) ++first_change;
    ASSERT_GT(first_change, 48000u) << "the gain changed too early, or the output is not the module's: sample "
                                     << first_change << " is " << out[first_change] << ", not " << before[first_change];
    ASSERT_LT(first_change, n - 48000) << "the gain did not change while playing";
    const std::size_t switch_at = first_change / QUANTUM * QUANTUM;
    const auto expected = in_process(in, flat, boosted, switch_at);
    std::size_t first_difference = 0;
    while (first_difference < n && out[first_difference] == expected[first_difference]) ++first_difference;
    EXPECT_EQ(first_difference, n) << "worst difference " << test::worst_difference(out, expected)
                                   << ", switched at " << switch_at << ", first difference at " << first_difference;
}

// The stereo set-up: an instance per channel, each channel the module's own
// output for that channel's signal, and a gain set on both at once.
TEST_F(PipeWireStereo, ProcessesEachChannelAsTheModuleDoes) {
    start("stereo", "FL FR");
    if (HasFatalFailure()) return;
    const std::size_t n = 48000;
    const auto left = played_signal(n, 3), right = played_signal(n, 4);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
    ASSERT_TRUE(wav::write_float((dir / "in.wav").string(), 48000, 2, interleaved));
    const auto recorded = play_and_record(
        dir / "in.wav", 2, n,
        [&] { output_of("pw-cli set-param " + eq_node + " Props '{ params = [ \"eq:low_gain\" 6.0 ] }'", env); },
        [] {});
    ASSERT_TRUE(recorded && recorded->channels == 2) << "pw-record wrote no stereo file";
    const std::array<float, 3> set{6.0f, FLAT_DB, FLAT_DB};
    for (const auto& [channel, signal] : {std::pair{0, &left}, std::pair{1, &right}}) {
        const auto out = aligned(*recorded, std::uint16_t(channel), n);
        const auto expected = in_process(*signal, set, set, signal->size());
        EXPECT_TRUE(test::bit_identical(out, std::vector<float>(expected.begin(), expected.begin() + long(n))))
            << "channel " << channel << ": worst difference " << test::worst_difference(out, expected);
    }
}

}  // namespace
