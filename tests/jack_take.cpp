// Plays a mono WAV file into a JACK input port and records a JACK output
// port over the same frames: a JACK host's output for the file, sample
// for sample, as a test needs it to compare bit for bit.
//
//   jack_take IN.wav OUT.wav PORT_TO_PLAY_INTO PORT_TO_RECORD
//
// Two clients, a player and a recorder, so that the host's client sits
// between them in JACK's graph and all three run in the same cycle: the
// recorder stores the frame the player played at the same frame time. The
// take runs with the server freewheeling: each cycle waits for every
// client, however long it takes, so that a busy machine cannot make a
// cycle go by without one. A take whose frame times still show a gap
// exits with 2, so that the caller can play it again; any other failure
// exits with 1.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "wav.hpp"

namespace {

constexpr int GAP = 2;

struct Take {
    std::vector<float> in, out;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* play_port = nullptr;
    jack_port_t* record_port = nullptr;
    // Set once the ports are connected: the player then starts the take
    // at the next cycle and tells the recorder the take's first frame.
    std::atomic<bool> armed{false}, started{false}, recorded{false}, gap{false};
    jack_nframes_t start = 0;
    jack_nframes_t last_cycle = 0;  // the recorder's
    bool seen_cycle = false;
};

// Where frame `at` of the cycle at frame time `cycle` falls in the take;
// negative before it.
std::int64_t position(const Take& take, jack_nframes_t cycle, jack_nframes_t at) {
    return std::int32_t(cycle + at - take.start);  // frame times wrap around
}

int play(jack_nframes_t n, void* arg) {
    auto& take = *static_cast<Take*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(take.play_port, n));
    const jack_nframes_t cycle = jack_last_frame_time(take.player);
    if (take.armed.load() && !take.started.load()) {
        take.start = cycle + n;
        take.started.store(true, std::memory_order_release);
    }
    const bool started = take.started.load();
    for (jack_nframes_t i = 0; i < n; ++i) {
        const std::int64_t p = started ? position(take, cycle, i) : -1;
        out[i] = p >= 0 && p < std::int64_t(take.in.size()) ? take.in[std::size_t(p)] : 0.0f;
    }
    return 0;
}

int record(jack_nframes_t n, void* arg) {
    auto& take = *static_cast<Take*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(take.record_port, n));
    const jack_nframes_t cycle = jack_last_frame_time(take.recorder);
    const bool gap = take.seen_cycle && cycle != take.last_cycle + n;
    take.seen_cycle = true;
    take.last_cycle = cycle;
    if (!take.started.load(std::memory_order_acquire) || take.recorded.load()) return 0;
    if (gap && position(take, cycle, n) > 0) take.gap.store(true);
    for (jack_nframes_t i = 0; i < n; ++i) {
        const std::int64_t p = position(take, cycle, i);
        if (p >= 0 && p < std::int64_t(take.out.size())) take.out[std::size_t(p)] = in[i];
    }
    if (position(take, cycle, n) >= std::int64_t(take.out.size())) take.recorded.store(true);
    return 0;
}

jack_client_t* open_client(const char* name, Take& take, JackProcessCallback process) {
    jack_status_t status;
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "jack_take: no JACK server for %s (status 0x%x)\n", name, unsigned(status));
        return nullptr;
    }
    jack_set_process_callback(client, process, &take);
    return client;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: jack_take IN.wav OUT.wav PORT_TO_PLAY_INTO PORT_TO_RECORD\n");
        return 1;
    }
    const auto file = wav::read(argv[1]);
    if (!file || file->channels != 1) {
        std::fprintf(stderr, "jack_take: %s is not a mono WAV file\n", argv[1]);
        return 1;
    }
    Take take;
    take.in = file->samples;
    take.out.assign(take.in.size(), 0.0f);
    take.player = open_client("jack_take_player", take, play);
    take.recorder = open_client("jack_take_recorder", take, record);
    if (!take.player || !take.recorder) return 1;
    if (jack_get_sample_rate(take.player) != file->rate) {
        std::fprintf(stderr, "jack_take: the server runs at %u Hz, the file at %u Hz\n",
                     jack_get_sample_rate(take.player), file->rate);
        return 1;
    }
    // The host registers its ports when it has loaded the plugin.
    for (int tries = 0; tries < 200 && !(jack_port_by_name(take.player, argv[3]) && jack_port_by_name(take.player, argv[4]));
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    take.play_port = jack_port_register(take.player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    take.record_port = jack_port_register(take.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!take.play_port || !take.record_port || jack_activate(take.player) || jack_activate(take.recorder) ||
        jack_connect(take.player, jack_port_name(take.play_port), argv[3]) ||
        jack_connect(take.recorder, argv[4], jack_port_name(take.record_port))) {
        std::fprintf(stderr, "jack_take: cannot connect %s and %s\n", argv[3], argv[4]);
        return 1;
    }
    if (jack_set_freewheel(take.player, 1)) {
        std::fprintf(stderr, "jack_take: the server does not freewheel\n");
        return 1;
    }
    take.armed.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!take.recorded.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack_set_freewheel(take.player, 0);
    jack_client_close(take.recorder);
    jack_client_close(take.player);
    if (take.gap.load()) {
        std::fprintf(stderr, "jack_take: the frame times have a gap\n");
        return GAP;
    }
    if (!take.recorded.load()) {
        std::fprintf(stderr, "jack_take: the take did not end in time\n");
        return 1;
    }
    return wav::write_mono_float(argv[2], file->rate, take.out) ? 0 : 1;
}
