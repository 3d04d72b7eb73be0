// The installed bundle in a real LV2 host: lilv's command-line tools find,
// describe and run it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "design_response.hpp"
#include "lv2_module.hpp"
#include "missing_host.hpp"
#include "presets.hpp"
#include "process.hpp"
#include "response_meter.hpp"
#include "signals.hpp"
#include "wav.hpp"

namespace {

using test::Output;

// One set of lilv's tools and the LV2 folder they look in: this build's
// bundle alone, or another build's for comparison.
struct Lilv {
    std::string runner;  // what runs the tools: an emulator, or a sanitizer's preload
    std::string dir;
    std::string lv2_path;

    Output run(const std::string& tool, const std::string& arguments) const {
        return test::run_command("LV2_PATH='" + lv2_path + "' " + runner + " '" + dir + "/" + tool + "' " + arguments);
    }
};

const Lilv THIS_BUILD{EQ_LILV_RUNNER, EQ_LILV_DIR, EQ_TEST_LV2_PATH};

struct Setting {
    float low, mid, high;
};

// A host's output for `in`, both as 48 kHz float WAV files: `arguments`
// gets the two files' paths. The files are named after the running test and
// the tool, so tests may run side by side.
template <class Arguments>
std::vector<float> through(const Lilv& host, const std::string& tool, const std::vector<float>& in,
                           Arguments arguments) {
    const std::filesystem::path dir = EQ_TEST_WORK_DIR;
    std::filesystem::create_directories(dir);
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name() + ("-" + tool);
    const std::string in_file = (dir / (name + "-in.wav")).string(), out_file = (dir / (name + "-out.wav")).string();
    EXPECT_TRUE(wav::write_mono_float(in_file, 48000, in));
    std::filesystem::remove(out_file);
    const Output ran = host.run(tool, arguments("'" + in_file + "'", "'" + out_file + "'"));
    EXPECT_EQ(ran.status, 0) << ran.text;
    const auto out = wav::read(out_file);
    if (!out || out->channels != 1 || out->samples.size() != in.size()) {
        ADD_FAILURE() << tool << " wrote no matching mono file: " << ran.text;
        return {};
    }
    return out->samples;
}

std::vector<float> apply(const Lilv& host, const Setting& s, const std::vector<float>& in) {
    return through(host, "lv2apply", in, [&](const std::string& in_file, const std::string& out_file) {
        std::ostringstream arguments;
        arguments << "-i " << in_file << " -o " << out_file << " -c low_gain " << s.low << " -c mid_gain " << s.mid
                  << " -c high_gain " << s.high << " " << eq::PLUGIN_URI;
        return arguments.str();
    });
}

// The installed module's output for `in`, in-process: what every host's
// output is compared with.
std::vector<float> in_process(const Setting& s, const std::vector<float>& in) {
    const test::Lv2Module installed(EQ_INSTALLED_MODULE);
    test::EqInstance eq(installed);
    eq.set(s.low, s.mid, s.high);
    return eq.process(in);
}

// lv2file's output for `in`; `options` go before the plugin's URI.
std::vector<float> lv2file(const std::vector<float>& in, const std::string& options) {
    return through(THIS_BUILD, "lv2file", in, [&](const std::string& in_file, const std::string& out_file) {
        return "-i " + in_file + " -o " + out_file + " " + options + " " + eq::PLUGIN_URI;
    });
}

using test::worst_difference;

class Host : public testing::Test {
protected:
    void SetUp() override {
        if (std::filesystem::exists(THIS_BUILD.dir + "/lv2apply")) return;
#ifdef EQ_CROSS_BUILD
        GTEST_SKIP() << "no lilv-utils for the target in " << THIS_BUILD.dir
                     << " (scripts/test unpacks Debian's package there)";
#else
        EQ_MISSING_HOST("no lilv-utils in " << THIS_BUILD.dir << " (Debian's lilv-utils)");
#endif
    }
};

// One port as lv2info prints it.
struct HostPort {
    std::vector<std::string> types;
    std::map<std::string, std::string> fields;  // Symbol, Name, Minimum, ...
};

std::map<int, HostPort> ports_in(const std::string& lv2info) {
    std::map<int, HostPort> ports;
    const std::regex port_header(R"(^\tPort (\d+):$)"), field(R"(^\t\t(\w+):\s+(.*)$)"), more(R"(^\t\t\s+(\S+)$)");
    HostPort* current = nullptr;
    std::string last_field;
    std::istringstream lines(lv2info);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, port_header)) {
            current = &ports[std::stoi(m[1])];
        } else if (current && std::regex_match(line, m, field)) {
            last_field = m[1];
            if (last_field == "Type") current->types.push_back(m[2]);
            else current->fields[last_field] = m[2];
        } else if (current && last_field == "Type" && std::regex_match(line, m, more)) {
            current->types.push_back(m[1]);
        }
    }
    return ports;
}

const std::string LV2 = "http://lv2plug.in/ns/lv2core#";

TEST_F(Host, FindsExactlyThePlugin) {
    const Output listed = THIS_BUILD.run("lv2ls", "");
    ASSERT_EQ(listed.status, 0) << listed.text;
    EXPECT_EQ(listed.text, std::string(eq::PLUGIN_URI) + "\n");
}

// The Turtle as the host read it: five ports with the module's indices,
// kinds and directions, and control ranges equal to what the module clamps to.
TEST_F(Host, DescribesTheModulesPortsAndFeatures) {
    const Output info = THIS_BUILD.run("lv2info", eq::PLUGIN_URI);
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("Optional Features: " + LV2 + "hardRTCapable"), std::string::npos) << info.text;
    EXPECT_EQ(info.text.find("Required Features"), std::string::npos) << info.text;

    struct Expected {
        int index;
        const char* symbol;
        const char* kind;
        const char* direction;
    };
    const Expected expected[] = {
        {eq::PORT_LOW_GAIN, "low_gain", "ControlPort", "InputPort"},
        {eq::PORT_MID_GAIN, "mid_gain", "ControlPort", "InputPort"},
        {eq::PORT_HIGH_GAIN, "high_gain", "ControlPort", "InputPort"},
        {eq::PORT_IN, "in", "AudioPort", "InputPort"},
        {eq::PORT_OUT, "out", "AudioPort", "OutputPort"},
    };
    const auto ports = ports_in(info.text);
    ASSERT_EQ(ports.size(), std::size_t(eq::PORT_COUNT)) << info.text;
    for (const Expected& e : expected) {
        ASSERT_TRUE(ports.contains(e.index)) << e.index;
        const HostPort& port = ports.at(e.index);
        EXPECT_EQ(port.fields.at("Symbol"), e.symbol);
        std::vector<std::string> types = port.types;
        std::sort(types.begin(), types.end());
        std::vector<std::string> expected_types{LV2 + e.kind, LV2 + e.direction};
        std::sort(expected_types.begin(), expected_types.end());
        EXPECT_EQ(types, expected_types) << e.symbol;
        if (std::string(e.kind) == "ControlPort") {
            EXPECT_EQ(std::stof(port.fields.at("Minimum")), eq::GAIN_RANGE_DB.minimum) << e.symbol;
            EXPECT_EQ(std::stof(port.fields.at("Maximum")), eq::GAIN_RANGE_DB.maximum) << e.symbol;
            EXPECT_EQ(std::stof(port.fields.at("Default")), eq::GAIN_RANGE_DB.default_value) << e.symbol;
        }
    }
}

// lv2apply over a WAV file gives what the same module gives in-process.
TEST_F(Host, ProcessesAFileAsTheModuleDoesInProcess) {
    const auto in = test::noise_and_tone(24000);
    for (const Setting s : {Setting{6, -9, 3}, Setting{-24, 12, 0}, Setting{0, 0, 0}})
        EXPECT_LE(worst_difference(apply(THIS_BUILD, s, in), in_process(s, in)), 1e-6f)
            << s.low << " " << s.mid << " " << s.high;
}

// What a host shows beside the ports: the presets, by label, and the audio
// ports as the centre channel of a mono input and a mono output group.
TEST_F(Host, ListsThePresetsAndTheMonoGroups) {
    const Output info = THIS_BUILD.run("lv2info", eq::PLUGIN_URI);
    ASSERT_EQ(info.status, 0) << info.text;
    const auto presets_at = info.text.find("Presets:");
    ASSERT_NE(presets_at, std::string::npos) << info.text;
    std::set<std::string> listed;
    std::istringstream lines(info.text.substr(presets_at + 8));
    for (std::string line; std::getline(lines, line) && !line.empty() && line != "\t";) {
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos) listed.insert(line.substr(first));
    }
    std::set<std::string> expected;
    for (const presets::Preset& p : presets::ALL) expected.insert(p.label);
    EXPECT_EQ(listed, expected) << info.text;

    const auto ports = ports_in(info.text);
    const std::string pg = "http://lv2plug.in/ns/ext/port-groups#";
    for (const auto& [index, group] :
         {std::pair{int(eq::PORT_IN), "#mono_in"}, std::pair{int(eq::PORT_OUT), "#mono_out"}}) {
        ASSERT_TRUE(ports.contains(index)) << info.text;
        EXPECT_EQ(ports.at(index).fields.at("Group"), std::string(eq::PLUGIN_URI) + group);
        EXPECT_EQ(ports.at(index).fields.at("Designation"), pg + "center");
    }
}

// Hosts other than lilv's own tools, from their Debian packages: beside
// lilv's tools on this machine, not unpacked for a cross build.
class OtherHost : public Host {
protected:
    void SetUp() override {
        Host::SetUp();
        if (IsSkipped() || std::filesystem::exists(THIS_BUILD.dir + "/" + tool())) return;
#ifdef EQ_CROSS_BUILD
        GTEST_SKIP() << "no " << tool() << " for the target in " << THIS_BUILD.dir;
#else
        EQ_MISSING_HOST("no " << tool() << " in " << THIS_BUILD.dir << " (scripts/test installs Debian's package)");
#endif
    }
    virtual std::string tool() const = 0;
    // A folder for the running test's files, named after the host and the
    // test, as tests may run side by side.
    static std::filesystem::path test_folder(const std::string& host) {
        return std::filesystem::path(EQ_TEST_WORK_DIR) /
               (host + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    }
};

class Lv2file : public OtherHost {
    std::string tool() const override { return "lv2file"; }
};

class Ecasound : public OtherHost {
    std::string tool() const override { return "ecasound"; }
};

// lv2file runs the plugin in blocks of the size it is given; the output is
// the module's own, whatever the size.
TEST_F(Lv2file, ProcessesAFileAsTheModuleDoesAtAnyBlockSize) {
    const auto in = test::noise_and_tone(24000);
    const auto expected = in_process({6, -9, 3}, in);
    for (const int block : {1, 64, 4096}) {
        const auto out = lv2file(in, "-b " + std::to_string(block) + " -p low_gain:6 -p mid_gain:-9 -p high_gain:3");
        EXPECT_LE(worst_difference(out, expected), 1e-6f) << "block " << block;
    }
}

// ecasound takes the control values in port order after the URI.
TEST_F(Ecasound, ProcessesAFileAsTheModuleDoes) {
    const auto in = test::noise_and_tone(24000);
    for (const Setting s : {Setting{6, -9, 3}, Setting{-24, 12, 0}}) {
        const auto out = through(
            THIS_BUILD, "ecasound", in, [&](const std::string& in_file, const std::string& out_file) {
                std::ostringstream arguments;
                arguments << "-q -f:f32_le,1,48000 -i " << in_file << " -o " << out_file << " -elv2:" << eq::PLUGIN_URI
                          << "," << s.low << "," << s.mid << "," << s.high;
                return arguments.str();
            });
        EXPECT_LE(worst_difference(out, in_process(s, in)), 1e-6f) << s.low << " " << s.mid << " " << s.high;
    }
}

// GStreamer's lv2 element (gstreamer1.0-plugins-bad), with a registry of
// the test's own, so that no cache from elsewhere stands in for a scan.
class Gstreamer : public OtherHost {
protected:
    std::string tool() const override { return "gst-launch-1.0"; }
    // Beside the bundle, LV2's own specification bundles (Debian's lv2-dev
    // installs them in /usr/lib/lv2), but no other plugin: without them the
    // element finds no presets and calls the plugin's class just "Plugin".
    // Each test has its own, as tests may run side by side.
    void SetUp() override {
        OtherHost::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::filesystem::path work = test_folder("gstreamer");
        const std::filesystem::path specifications = work / "lv2-specifications";
        std::filesystem::create_directories(specifications);
        for (const auto& bundle : std::filesystem::directory_iterator("/usr/lib/lv2")) {
            std::ifstream manifest(bundle.path() / "manifest.ttl");
            const std::string text((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
            const auto link = specifications / bundle.path().filename();
            if (text.find("Specification") != std::string::npos && !std::filesystem::exists(link))
                std::filesystem::create_directory_symlink(bundle.path(), link);
        }
        host = {THIS_BUILD.runner + " env GST_REGISTRY='" + (work / "registry.bin").string() + "'", THIS_BUILD.dir,
                THIS_BUILD.lv2_path + ":" + specifications.string()};
        // The LV2 element comes in another package than gst-launch-1.0.
        if (host.run("gst-inspect-1.0", "lv2").status != 0)
            EQ_MISSING_HOST("no GStreamer LV2 element (Debian's gstreamer1.0-plugins-bad)");
    }
    Lilv host;
};

const std::string GST_ELEMENT = "trevik-audio-lv2-trevik-3-band-eq";
const std::string GST_TO_FLOAT = " ! wavparse ! audioconvert ! audio/x-raw,format=F32LE,channels=1,rate=48000 ! ";
const std::string GST_TO_FILE = " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location=";

// The element runs the plugin on each buffer as it comes: the module's own
// output whatever the buffers' size.
TEST_F(Gstreamer, ProcessesAFileAsTheModuleDoesInBuffersOfAnySize) {
    const auto in = test::noise_and_tone(24000);
    const auto expected = in_process({6, -9, 3}, in);
    for (const int buffer : {1, 37, 4096}) {
        const auto out = through(host, tool(), in, [&](const std::string& in_file, const std::string& out_file) {
            return "-q filesrc location=" + in_file + GST_TO_FLOAT +
                   "audiobuffersplit output-buffer-duration=" + std::to_string(buffer) + "/48000 ! " + GST_ELEMENT +
                   " low-gain=6 mid-gain=-9 high-gain=3" + GST_TO_FILE + out_file;
        });
        EXPECT_LE(worst_difference(out, expected), 1e-6f) << "buffers of " << buffer;
    }
}

// A preset, loaded through the element's GstPreset interface as an
// application does, sets the three controls.
TEST_F(Gstreamer, LoadsAPresetThroughTheElement) {
    const std::filesystem::path script = std::filesystem::path(EQ_TEST_WORK_DIR) / "gstreamer-preset.py";
    std::filesystem::create_directories(script.parent_path());
    std::ofstream(script) << "import sys, gi\n"
                             "gi.require_version('Gst', '1.0')\n"
                             "from gi.repository import Gst\n"
                             "Gst.init(None)\n"
                             "pipeline = Gst.parse_launch(sys.argv[1])\n"
                             "eq = pipeline.get_by_name('eq')\n"
                             // The element fills its table of presets when they are listed.
                             "if sys.argv[2] not in eq.get_preset_names(): sys.exit('no preset ' + sys.argv[2])\n"
                             // GStreamer 1.22 sets the controls but returns false: the output tells.
                             "eq.load_preset(sys.argv[2])\n"
                             "pipeline.set_state(Gst.State.PLAYING)\n"
                             "message = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE,\n"
                             "    Gst.MessageType.EOS | Gst.MessageType.ERROR)\n"
                             "pipeline.set_state(Gst.State.NULL)\n"
                             "sys.exit(0 if message.type == Gst.MessageType.EOS else str(message.parse_error()))\n";
    const auto in = test::noise_and_tone(24000);
    const Lilv python{host.runner, "/usr/bin", host.lv2_path};
    const auto out = through(python, "python3", in, [&](const std::string& in_file, const std::string& out_file) {
        // The pipeline is one argument: the files' paths in it unquoted.
        const auto bare = [](std::string quoted) {
            quoted.erase(std::remove(quoted.begin(), quoted.end(), '\''), quoted.end());
            return quoted;
        };
        std::string arguments = "'";
        arguments += script.string() + "' \"filesrc location=";
        arguments += bare(in_file) + GST_TO_FLOAT + GST_ELEMENT + " name=eq" + GST_TO_FILE;
        arguments += bare(out_file) + "\" 'Bass lift'";
        return arguments;
    });
    EXPECT_LE(worst_difference(out, in_process({6, 0.34653f, 0.34653f}, in)), 1e-6f);
}

// Each preset, loaded by label in lv2file: the module's output at the
// preset's values, the design's response at those values, and what the
// preset's name promises, read off its impulse response.
TEST_F(Lv2file, PresetsLoadAndDoWhatTheirNamesSay) {
    struct Promise {
        const char* symbol;
        double hz, min_db, max_db;
    };
    const Promise promises[] = {
        {"bass_lift", 40, 5.5, 6.5},       {"bass_lift", 2000, -0.3, 0.3}, {"presence_lift", 8000, 3.5, 4.5},
        {"presence_lift", 300, -0.3, 0.3}, {"low_cut", 30, -99, -20},      {"low_cut", 1000, -0.3, 0.3},
        {"telephone", 1000, 5.0, 6.0},     {"telephone", 60, -99, -15},    {"telephone", 12000, -99, -15},
    };
    // Lower than full scale, so that lv2file clips no boosted output; the
    // response is scaled back up by the same power of two, exactly.
    std::vector<float> impulse = test::impulse(meter::IMPULSE_LENGTH);
    impulse[0] = meter::HOST_IMPULSE_HEIGHT;
    for (const presets::Preset& p : presets::ALL) {
        auto h = lv2file(impulse, "-P '" + std::string(p.label) + "'");
        ASSERT_EQ(h.size(), impulse.size()) << p.label;
        EXPECT_LE(worst_difference(h, in_process({p.low_db, p.mid_db, p.high_db}, impulse)), 1e-6f) << p.label;
        for (float& v : h) v /= meter::HOST_IMPULSE_HEIGHT;
        EXPECT_LT(test::worst_error_db(h, [&](double f) { return design::chain(p.low_db, p.mid_db, p.high_db, f); }),
                  0.01)
            << p.label;
        for (const Promise& promise : promises) {
            if (std::string(promise.symbol) != p.symbol) continue;
            const double db = test::magnitude_db(h, promise.hz);
            EXPECT_GE(db, promise.min_db) << p.label << " at " << promise.hz << " Hz";
            EXPECT_LE(db, promise.max_db) << p.label << " at " << promise.hz << " Hz";
        }
    }
}

// The Flat preset is flat: every gain exactly 1.0, the chain an allpass.
TEST_F(Lv2file, FlatPresetIsFlatWithinAHundredthOfADecibel) {
    const auto h = lv2file(test::impulse(meter::IMPULSE_LENGTH), "-P Flat");
    EXPECT_LT(test::worst_error_db(h, [](double) { return 1.0; }), 0.01);
}

class Lv2proc : public OtherHost {
protected:
    std::string tool() const override { return "lv2proc"; }
};

// lv2proc runs the plugin in cycles of the size it is given: the module's
// own output, bit for bit, whatever the size.
TEST_F(Lv2proc, ProcessesAFileAsTheModuleDoesAtAnyBlockSize) {
    const auto in = test::noise_and_tone(24000);
    const auto expected = in_process({6, -9, 3}, in);
    for (const int block : {1, 13, 4096}) {
        const auto out = through(THIS_BUILD, tool(), in, [&](const std::string& in_file, const std::string& out_file) {
            return "-n " + std::to_string(block) + " -c low_gain:6 -c mid_gain:-9 -c high_gain:3 -i " + in_file +
                   " -o " + out_file + " " + eq::PLUGIN_URI;
        });
        EXPECT_TRUE(test::bit_identical(out, expected))
            << "block " << block << ": worst difference " << worst_difference(out, expected);
    }
}

// jalv, the console version, on a JACK server of the test's own: JACK's
// dummy driver (no sound card) at 48 kHz in cycles of 256 frames, under a
// name of its own, so that it never meets a user's server. jack_take
// (tests/jack_take.cpp) plays the file into jalv's input port and records
// its output port in the same cycles, with the server freewheeling. Each
// test starts the server and jalv, and stops both by their process ids;
// what a crashed test left running, the next set-up ends. A server that
// stops removes its files from /dev/shm, but one that is killed cannot: the
// next set-up removes those named after it, its socket and semaphores (the
// shared memory it held in JACK's registry, which every server of the
// machine shares, the next server to start releases). The registry itself,
// which no server removes, goes once no server is left to use it.
class Jalv : public OtherHost {
protected:
    std::string tool() const override { return "jalv"; }
    void SetUp() override {
#ifdef EQ_CROSS_BUILD
        GTEST_SKIP() << "a cross build's jalv would run under qemu on this machine's JACK server, where Debian's arm64 "
                        "jalv 1.6.6 crashes";
#endif
        OtherHost::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!*EQ_JACK_TAKE) EQ_MISSING_HOST("jack_take was not built: it needs libjack (Debian's libjack-jackd2-dev)");
        if (run("command -v jackd").text.empty()) EQ_MISSING_HOST("no jackd (Debian's jackd2)");
        work = test_folder("jalv");
        test::PidFile(work / "pids").end_left_over();
        remove_files_of_left_server();
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        // JACK names a client's socket after the client alone, not its
        // server: clients of servers side by side need names of their own.
        static int servers = 0;
        const std::string id = std::to_string(getpid()) + "_" + std::to_string(++servers);
        const std::string name = "trevik_eq_test_" + id;
        std::ofstream(work / "server") << name << "\n";
        client = "eq_jalv_" + id;
        env = {{"JACK_DEFAULT_SERVER", name}, {"JACK_NO_START_SERVER", "1"}, {"LV2_PATH", THIS_BUILD.lv2_path}};
        server = std::make_unique<test::Process>(
            std::vector<std::string>{"jackd", "--no-realtime", "--name", name, "-d", "dummy", "--rate", "48000",
                                     "--period", "256"},
            env, work / "jackd.log");
        ASSERT_TRUE(server->started()) << "no jackd (scripts/test installs Debian's jackd2)";
        test::PidFile(work / "pids").add(*server);
        // jack_wait's answer is its last line: before it, a client without
        // root warns that it cannot lock JACK's shared memory (over the
        // locked-memory limit), which does no harm to a test.
        std::string answer;
        ASSERT_TRUE(test::wait_for([&] {
            answer = run("jack_wait --server " + name + " --name eq_wait_" + id + " --check").text;
            return ("\n" + answer).ends_with("\nrunning\n");
        })) << "jack_wait: "
            << answer << log("jackd.log");
    }
    void TearDown() override {
        jalv.reset();
        server.reset();
        remove_unused_registry();
    }

    // jalv with `options` before the plugin's URI; its console reads what
    // is sent to it. Each jalv has a log of its own, so that what an earlier
    // one printed is not taken for this one's answer.
    void start_jalv(const std::string& options) {
        std::filesystem::remove(work / "jalv.log");
        jalv = std::make_unique<test::Process>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "exec " + THIS_BUILD.runner + " '" + THIS_BUILD.dir + "/jalv' -x -n " + client +
                                         " " + options + " " + eq::PLUGIN_URI},
            env, work / "jalv.log", test::Process::Input::SENT);
        ASSERT_TRUE(jalv->started());
        test::PidFile(work / "pids").add(*jalv);
    }

    // Waits until jalv's console has answered `controls` with `values`.
    // The console starts once jalv runs the plugin; before that, with its
    // JACK client already active, jalv plays silence, and a take started
    // then would meet the plugin some cycles into the file.
    void wait_for_console(const std::string& values) {
        std::string controls;
        for (int i = 0; i < 200; ++i) controls += "controls\n";  // jalv's output is a file, written in blocks
        const auto answers = [&] {
            const std::string text = log("jalv.log");
            int found = 0;
            for (auto at = text.find(values); at != std::string::npos; at = text.find(values, at + 1)) ++found;
            return found;
        };
        const int before = answers();  // the values jalv may print as it starts, once
        ASSERT_TRUE(test::wait_for([&] { return jalv->send(controls) && answers() >= before + 2; }))
            << "jalv's console never answered with " << values << log("jalv.log");
    }

    // jalv's output for `in`, from a jalv that `start` starts and sets up.
    // A take in which the recorder missed one of the player's cycles
    // (jack_take exits with 2) is played again, up to three times in all,
    // each time through a jalv of its own: the take before has left its
    // filters' histories in the plugin, and the silence since need not have
    // brought them back to zero.
    template <class Start>
    std::vector<float> take(const std::vector<float>& in, Start start) {
        const auto in_file = work / "in.wav", out_file = work / "out.wav";
        EXPECT_TRUE(wav::write_mono_float(in_file.string(), 48000, in));
        for (int take = 1; take <= 3; ++take) {
            jalv.reset();
            start();
            if (HasFatalFailure()) return {};
            std::filesystem::remove(out_file);
            const Output ran = run(std::string("'") + EQ_JACK_TAKE + "' '" + in_file.string() + "' '" +
                                   out_file.string() + "' " + client + ":in " + client + ":out");
            if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 2) {
                std::printf("take %d: %s", take, ran.text.c_str());
                continue;
            }
            EXPECT_EQ(ran.status, 0) << ran.text << log("jalv.log") << log("jackd.log");
            const auto out = wav::read(out_file.string());
            if (out && out->channels == 1) return out->samples;
            break;
        }
        ADD_FAILURE() << "no take recorded" << log("jalv.log");
        return {};
    }

    // jackd's files in /dev/shm for the server the work folder names:
    // jack_NAME_UID_0 (its socket), jack_NAME_* and jack_sem.UID_NAME_*.
    void remove_files_of_left_server() const {
        std::ifstream file(work / "server");
        std::string name;
        if (!std::getline(file, name) || !name.starts_with("trevik_eq_test_")) return;
        const std::string uid = std::to_string(geteuid());
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string file_name = entry.path().filename().string();
            struct stat seen{};
            if ((file_name.starts_with("jack_" + name + "_") ||
                 file_name.starts_with("jack_sem." + uid + "_" + name + "_")) &&
                lstat(entry.path().c_str(), &seen) == 0 && seen.st_uid == geteuid())
                std::filesystem::remove(entry.path(), ignored);
        }
    }

    // JACK's registry of servers and their shared memory, which every
    // server of the machine shares and none removes: removed once no JACK
    // server runs and nothing it records is left in /dev/shm, so that the
    // tests leave /dev/shm as they found it.
    static void remove_unused_registry() {
        const std::filesystem::path registry = "/dev/shm/jack-shm-registry";
        struct stat seen{};
        if (lstat(registry.c_str(), &seen) != 0 || seen.st_uid != geteuid()) return;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
            if (entry.path() != registry && entry.path().filename().string().starts_with("jack")) return;
        for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
            std::string name;
            std::getline(std::ifstream(process.path() / "comm"), name);
            if (name == "jackd" || name == "jackdbus") return;
        }
        std::filesystem::remove(registry, ignored);
    }

    Output run(const std::string& command) const { return test::run_command(command, env); }
    std::string log(const char* file) const {
        std::ifstream in(work / file);
        return std::string("\n") + file + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path work;
    std::string client;  // jalv's name in JACK
    std::map<std::string, std::string> env;
    std::unique_ptr<test::Process> server, jalv;
};

// Controls set on jalv's command line: the module's own output, bit for bit.
TEST_F(Jalv, ProcessesAFileAsTheModuleDoesWithControlsSet) {
    const auto in = test::noise_and_tone(24000);
    const auto out = take(in, [&] {
        start_jalv("-c low_gain=6 -c mid_gain=-9 -c high_gain=3");
        if (!HasFatalFailure()) wait_for_console("low_gain = 6.000000\nmid_gain = -9.000000\nhigh_gain = 3.000000\n");
    });
    if (HasFatalFailure()) return;
    const auto expected = in_process({6, -9, 3}, in);
    EXPECT_TRUE(test::bit_identical(out, expected)) << "worst difference " << worst_difference(out, expected);
}

// A preset chosen in jalv's console. jalv 1.6.6 ignores `preset URI` until
// `presets` has been typed once (listing them loads them). It applies the
// preset with the plugin paused, between two of its cycles, before the
// console goes on: once `controls` prints the preset's values, every later
// cycle runs with them. jalv's output is a file, which it writes in blocks,
// so the test asks for them many times at once, filling a block.
TEST_F(Jalv, LoadsAPresetInItsConsole) {
    const presets::Preset& telephone = *std::find_if(
        std::begin(presets::ALL), std::end(presets::ALL),
        [](const auto& p) { return p.label == std::string("Telephone band"); });
    const std::string values = "low_gain = -24.000000\nmid_gain = 6.000000\nhigh_gain = -24.000000\n";
    std::string controls;
    for (int i = 0; i < 200; ++i) controls += "controls\n";
    const auto in = test::noise_and_tone(24000);
    const auto out = take(in, [&] {
        start_jalv("");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(jalv->send(std::string("presets\npreset ") + eq::PLUGIN_URI + "#" + telephone.symbol + "\n"));
        ASSERT_TRUE(test::wait_for([&] {
            return jalv->send(controls) && log("jalv.log").find(values) != std::string::npos;
        })) << "the preset's values never showed"
            << log("jalv.log");
    });
    if (HasFatalFailure()) return;
    const auto expected = in_process({telephone.low_db, telephone.mid_db, telephone.high_db}, in);
    EXPECT_TRUE(test::bit_identical(out, expected)) << "worst difference " << worst_difference(out, expected);
}

#ifdef EQ_REFERENCE_LV2_PATH
// Whether the machine running the reference build has FMA (and the AVX it
// needs), so that its module takes the loop with fused multiply-adds, as
// AArch64 always does.
bool reference_machine_fuses() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line);
        std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
        return flags.count("avx") && flags.count("fma");
    }
    return false;
}

// Another processor's build of the same bundle, in that machine's own host,
// gives the same output bit for bit where both fuse the same multiply-adds:
// the code is the same IEEE operations on both. (Without fusing on one side
// they differ by up to about 1e-4 of the signal's peak, the direct forms'
// rounding noise near the 150 Hz poles.)
TEST_F(Host, AgreesWithTheReferenceBuild) {
    if (!reference_machine_fuses()) GTEST_SKIP() << "the reference machine lacks FMA";
    const Lilv reference{"", "/usr/bin", EQ_REFERENCE_LV2_PATH};
    const auto in = test::noise_and_tone(48000);
    for (const Setting s : {Setting{6, -9, 3}, Setting{-24, 24, -24}, Setting{24, -24, 24}, Setting{0, 0, 0}}) {
        const auto here = apply(THIS_BUILD, s, in);
        const auto there = apply(reference, s, in);
        EXPECT_EQ(worst_difference(here, there), 0.0f) << s.low << " " << s.mid << " " << s.high;
    }
}
#endif

}  // namespace
