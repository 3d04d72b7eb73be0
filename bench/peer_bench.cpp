// A small LV2 host for timing equalisers side by side.
//
//   peer_bench [--block N] [--rounds R] [--samples S] [--count] SPEC...
//   peer_bench --curve N,N,... [--rounds R] [--samples S] SPEC...
//   SPEC:  label=URI[;symbol=value]...
//
// Every plugin is instantiated at 48 kHz with the urid:map and options
// features, and every port is connected: audio and CV ports to buffers,
// control inputs to their default (scaled by the rate for lv2:sampleRate
// ports, as the LV2 core asks) or to the value a SPEC sets by symbol,
// control outputs to a scratch float, atom ports to an empty sequence.
// Timing rounds interleave the plugins, so drifts of the machine spread over
// all of them; each prints its median ns per sample over the rounds and its
// ratio to the first SPEC. With --count each plugin just processes S samples
// once (for instruction counting under callgrind); nothing is timed. With
// --curve the rounds interleave every block size listed as well, so that
// the machine's drifts spread over all of them too; it prints a line per
// block size: the size, then each plugin's median ns per sample.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double SAMPLE_RATE = 48000.0;
constexpr std::uint32_t ATOM_CAPACITY = 8192;

struct UridMap {
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        const auto [it, added] = ids.emplace(uri, LV2_URID(ids.size() + 1));
        return it->second;
    }
};

struct Spec {
    std::string label;
    std::string uri;
    std::vector<std::pair<std::string, float>> controls;
};

bool parse_spec(const std::string& text, Spec& spec) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) return false;
    spec.label = text.substr(0, eq);
    std::size_t at = eq + 1;
    std::size_t end = text.find(';', at);
    spec.uri = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (end != std::string::npos) {
        at = end + 1;
        end = text.find(';', at);
        const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const auto sep = item.find('=');
        if (sep == std::string::npos) return false;
        spec.controls.emplace_back(item.substr(0, sep), std::strtof(item.c_str() + sep + 1, nullptr));
    }
    return !spec.uri.empty();
}

struct Instance {
    Spec spec;
    LilvInstance* instance = nullptr;
    std::vector<float> controls;                    // one slot per port
    std::vector<std::vector<float>> audio_inputs;   // connected input buffers
    std::vector<std::vector<float>> audio_outputs;  // connected output buffers
    std::vector<std::unique_ptr<std::uint64_t[]>> atom_outputs;
    std::unique_ptr<std::uint64_t[]> atom_input;
};

struct Host {
    LilvWorld* world = lilv_world_new();
    UridMap urids;
    LV2_URID_Map map{&urids, UridMap::map};
    std::int32_t max_block = 4096, min_block = 1, nominal_block = 512;
    float rate = float(SAMPLE_RATE);
    std::vector<LV2_Options_Option> options;
    LV2_Feature map_feature{LV2_URID__map, &map};
    LV2_Feature options_feature{LV2_OPTIONS__options, nullptr};
    LV2_Feature bounded_feature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[4]{&map_feature, &options_feature, &bounded_feature, nullptr};

    Host() {
        lilv_world_load_all(world);
        const LV2_URID int_type = map.map(map.handle, LV2_ATOM__Int);
        const LV2_URID float_type = map.map(map.handle, LV2_ATOM__Float);
        const auto option = [&](const char* key, LV2_URID type, const void* value) {
            options.push_back({LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, key), 4, type, value});
        };
        option(LV2_BUF_SIZE__maxBlockLength, int_type, &max_block);
        option(LV2_BUF_SIZE__minBlockLength, int_type, &min_block);
        option(LV2_BUF_SIZE__nominalBlockLength, int_type, &nominal_block);
        option(LV2_PARAMETERS__sampleRate, float_type, &rate);
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        options_feature.data = options.data();
    }
    ~Host() { lilv_world_free(world); }

    bool is_a(const LilvPlugin* plugin, const LilvPort* port, const char* class_uri) {
        LilvNode* node = lilv_new_uri(world, class_uri);
        const bool result = lilv_port_is_a(plugin, port, node);
        lilv_node_free(node);
        return result;
    }

    bool has_property(const LilvPlugin* plugin, const LilvPort* port, const char* property_uri) {
        LilvNode* node = lilv_new_uri(world, property_uri);
        const bool result = lilv_port_has_property(plugin, port, node);
        lilv_node_free(node);
        return result;
    }

    // An empty atom sequence, or an output buffer announcing its capacity.
    void reset_atom(std::uint64_t* buffer, bool output) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer);
        seq->atom.type = map.map(map.handle, output ? LV2_ATOM__Chunk : LV2_ATOM__Sequence);
        seq->atom.size = output ? ATOM_CAPACITY - sizeof(LV2_Atom) : sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }

    bool instantiate(Instance& in, const std::vector<float>& signal) {
        LilvNode* uri = lilv_new_uri(world, in.spec.uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (!plugin) {
            std::fprintf(stderr, "peer_bench: plugin not found: %s\n", in.spec.uri.c_str());
            return false;
        }
        in.instance = lilv_plugin_instantiate(plugin, SAMPLE_RATE, features);
        if (!in.instance) {
            std::fprintf(stderr, "peer_bench: cannot instantiate %s\n", in.spec.uri.c_str());
            return false;
        }
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        in.controls.assign(ports, 0.0f);
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        in.atom_input = std::make_unique<std::uint64_t[]>(ATOM_CAPACITY / 8);
        reset_atom(in.atom_input.get(), false);
        for (std::uint32_t p = 0; p < ports; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool input = is_a(plugin, port, LV2_CORE__InputPort);
            if (is_a(plugin, port, LV2_CORE__ControlPort)) {
                in.controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
                // Bounds of an lv2:sampleRate port are fractions of the rate.
                if (has_property(plugin, port, LV2_CORE__sampleRate)) in.controls[p] *= float(SAMPLE_RATE);
                lilv_instance_connect_port(in.instance, p, &in.controls[p]);
            } else if (is_a(plugin, port, LV2_ATOM__AtomPort)) {
                if (input) {
                    lilv_instance_connect_port(in.instance, p, in.atom_input.get());
                } else {
                    in.atom_outputs.push_back(std::make_unique<std::uint64_t[]>(ATOM_CAPACITY / 8));
                    lilv_instance_connect_port(in.instance, p, in.atom_outputs.back().get());
                }
            } else {  // audio or CV: a buffer of the largest block
                auto& list = input ? in.audio_inputs : in.audio_outputs;
                list.emplace_back(input ? signal : std::vector<float>(signal.size(), 0.0f));
                lilv_instance_connect_port(in.instance, p, list.back().data());
            }
        }
        for (const auto& [symbol, value] : in.spec.controls) {
            LilvNode* sym = lilv_new_string(world, symbol.c_str());
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, sym);
            lilv_node_free(sym);
            if (!port) {
                std::fprintf(stderr, "peer_bench: %s has no port %s\n", in.spec.uri.c_str(), symbol.c_str());
                return false;
            }
            in.controls[lilv_port_get_index(plugin, port)] = value;
        }
        lilv_instance_activate(in.instance);
        return true;
    }

    // Processes `samples` samples in blocks of `block`; the buffers are
    // reconnected only by offset, as a host streaming through them would.
    void process(Instance& in, std::uint32_t block, std::uint32_t samples) {
        for (std::uint32_t done = 0; done < samples; done += block) {
            for (auto& atom : in.atom_outputs) reset_atom(atom.get(), true);
            lilv_instance_run(in.instance, block);
        }
    }
};

// White noise at about -20 dBFS, the same for every plugin.
std::vector<float> noise(std::size_t n) {
    std::vector<float> x(n);
    std::uint32_t state = 12345;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = float((double(state >> 8) / double(1u << 24) - 0.5) * 0.2);
    }
    return x;
}

// What the plugin did to the white-noise input in the last block, so a
// reader sees which settings filter nothing: "passes input unchanged", or
// the output's level against the input's (about +1 dB for three bands at
// +3 dB, 0 dB for a unity response).
std::string describe_output(const Instance& in, const std::vector<float>& signal, std::uint32_t block) {
    if (in.audio_outputs.empty()) return "no audio output";
    const std::vector<float>& out = in.audio_outputs.front();
    double out_level = 0.0, in_level = 0.0;
    for (std::uint32_t i = 0; i < block; ++i) {
        out_level += double(out[i]) * double(out[i]);
        in_level += double(signal[i]) * double(signal[i]);
    }
    if (std::memcmp(out.data(), signal.data(), block * sizeof(float)) == 0) return "passes input unchanged";
    char text[64];
    std::snprintf(text, sizeof text, "output level %+.2f dB re input", 10.0 * std::log10(out_level / in_level));
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t block = 512, rounds = 15, samples = 1u << 18;
    std::vector<std::uint32_t> curve;
    bool count_only = false;
    std::vector<Spec> specs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--block" && i + 1 < argc) {
            block = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--samples" && i + 1 < argc) {
            samples = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--curve" && i + 1 < argc) {
            for (char* at = argv[++i];; ++at) {
                curve.push_back(std::uint32_t(std::strtoul(at, &at, 10)));
                if (*at != ',') break;
            }
        } else if (arg == "--count") {
            count_only = true;
        } else {
            Spec spec;
            if (!parse_spec(arg, spec)) {
                std::fprintf(stderr, "peer_bench: bad spec: %s\n", arg.c_str());
                return 2;
            }
            specs.push_back(spec);
        }
    }
    const auto bad_block = [](std::uint32_t b) { return b == 0 || b > 4096; };
    if (specs.empty() || bad_block(block) || std::any_of(curve.begin(), curve.end(), bad_block) || rounds == 0) {
        std::fprintf(stderr, "usage: peer_bench [--block N<=4096 | --curve N,N,...] [--rounds R] [--samples S] "
                             "[--count] label=URI[;sym=val]...\n");
        return 2;
    }
    samples = (samples + block - 1) / block * block;

    Host host;
    const std::vector<float> signal = noise(4096);
    std::vector<Instance> instances(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        instances[i].spec = specs[i];
        if (!host.instantiate(instances[i], signal)) return 1;
    }

    // Whole blocks of every size, about `samples` samples each time.
    const auto whole = [&](std::uint32_t b) { return (samples + b - 1) / b * b; };
    if (!curve.empty()) {
        using Times = std::vector<std::vector<double>>;  // per plugin, per round
        std::vector<Times> times(curve.size(), Times(instances.size()));
        for (auto& in : instances)
            for (std::uint32_t b : curve) host.process(in, b, whole(b));
        for (std::uint32_t r = 0; r < rounds; ++r)
            for (std::size_t c = 0; c < curve.size(); ++c)
                for (std::size_t i = 0; i < instances.size(); ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    host.process(instances[i], curve[c], whole(curve[c]));
                    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
                    times[c][i].push_back(took.count() / whole(curve[c]));
                }
        for (std::size_t c = 0; c < curve.size(); ++c) {
            std::printf("%u", curve[c]);
            for (const auto& t : times[c]) std::printf(" %.2f", median(t));
            std::printf("\n");
        }
    } else if (count_only) {
        for (auto& in : instances) host.process(in, block, samples);
    } else {
        std::vector<std::vector<double>> times(instances.size());
        // Warm caches, branch predictors and the processor's clock first.
        for (int pass = 0; pass < 2; ++pass)
            for (auto& in : instances) host.process(in, block, samples);
        for (std::uint32_t r = 0; r < rounds; ++r)
            for (std::size_t i = 0; i < instances.size(); ++i) {
                const auto start = std::chrono::steady_clock::now();
                host.process(instances[i], block, samples);
                const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
                times[i].push_back(took.count() / samples);
            }
        const double reference = median(times[0]);
        std::printf("%-28s %10s %7s  %s\n", "plugin", "ns/sample", "ratio", "output against input, last block");
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const double m = median(times[i]);
            std::printf("%-28s %10.2f %7.2f  %s\n", instances[i].spec.label.c_str(), m, m / reference,
                        describe_output(instances[i], signal, block).c_str());
        }
    }
    for (auto& in : instances) {
        lilv_instance_deactivate(in.instance);
        lilv_instance_free(in.instance);
    }
    return 0;
}
