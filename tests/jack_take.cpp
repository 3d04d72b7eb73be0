// Plays a mono WAV file into a JACK input port and records a JACK output
// port over the same cycles: a JACK host's output for the file, sample for
// sample, as a test needs it to compare bit for bit.
//
//   jack_take IN.wav OUT.wav PORT_TO_PLAY_INTO PORT_TO_RECORD
//
// Two clients, a player and a recorder, so that the host's client sits
// between them in JACK's graph and all three run in turn in each cycle:
// the recorder stores what the host made of the block the player played
// in the same cycle. The take runs with the server freewheeling: a cycle
// starts when the last one has ended in every client, however long that
// takes, so that a busy machine cannot make one go by without a client.
// The file starts only once the connections are in the graph the server
// runs and the cycles it still had under way as it began to freewheel are
// over (see play()): before that, a cycle can run the three clients in any
// order, or without the connections, and the host would meet a block of
// silence or the recorder store one. A take where the recorder still saw a
// cycle of the player's twice or not at all, or saw its port without its
// connection, exits with 2, so that the caller can play it again; any
// other failure exits with 1.

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "wav.hpp"

namespace {

constexpr int MISSED = 2;

// Cycles of silence the player plays, once armed with the connections in
// its graph, before the file. The server sends the freewheel notification
// (which arms the take) after stopping the driver that ran the cycles
// before, and the freewheeling driver starts a cycle only once the last
// one has ended in every client; but a cycle that the stopped driver
// started may still be running, late, in some client, and one more may be
// waiting for it (JACK's wake-ups do not add up), in which a client runs
// before the ones it reads from have. Two cycles would be enough; silence
// costs nothing, into a host that has had nothing else.
constexpr unsigned LEAD_IN = 4;

struct Take {
    std::vector<float> in, out;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* play_port = nullptr;
    jack_port_t* record_port = nullptr;
    std::atomic<bool> freewheeling{false}, armed{false}, recorded{false}, missed{false};
    // The player's: the cycles it has played of the file, and where in it
    // the last one started.
    std::atomic<std::uint64_t> played_cycles{0};
    std::atomic<std::size_t> cycle_start{0};
    std::size_t played = 0;
    unsigned lead_in = 0;  // the player's silent cycles since armed, with its connection
    bool started = false;
    std::uint64_t recorded_cycles = 0;  // the recorder's
};

// Both connections in the graph that runs this cycle: JACK reads a port's
// connections from the graph its cycles run, not from the one a change
// will bring.
bool both_connected(const Take& take) {
    return jack_port_connected(take.play_port) > 0 && jack_port_connected(take.record_port) > 0;
}

int play(jack_nframes_t n, void* arg) {
    auto& take = *static_cast<Take*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(take.play_port, n));
    if (!take.started) {
        take.lead_in = take.armed.load() && both_connected(take) ? take.lead_in + 1 : 0;
        take.started = take.lead_in > LEAD_IN;
    }
    for (jack_nframes_t i = 0; i < n; ++i) {
        const std::size_t p = take.played + i;
        out[i] = take.started && p < take.in.size() ? take.in[p] : 0.0f;
    }
    if (!take.started) return 0;
    take.cycle_start.store(take.played);
    take.played += n;
    take.played_cycles.fetch_add(1);
    return 0;
}

int record(jack_nframes_t n, void* arg) {
    auto& take = *static_cast<Take*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(take.record_port, n));
    const std::uint64_t cycles = take.played_cycles.load();
    if (cycles == 0 || take.recorded.load()) return 0;
    if (cycles != take.recorded_cycles + 1 || !both_connected(take)) take.missed.store(true);
    take.recorded_cycles = cycles;
    const std::size_t start = take.cycle_start.load();
    for (jack_nframes_t i = 0; i < n && start + i < take.out.size(); ++i) take.out[start + i] = in[i];
    if (start + n >= take.out.size()) take.recorded.store(true);
    return 0;
}

void freewheel(int starting, void* arg) { static_cast<Take*>(arg)->freewheeling.store(starting != 0); }

// Named after the process too: JACK names a client's socket after the
// client alone, so that clients of two servers side by side may not share
// a name.
jack_client_t* open_client(const char* role, Take& take, JackProcessCallback process) {
    const std::string name = std::string("jack_take_") + role + "_" + std::to_string(getpid());
    jack_status_t status;
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "jack_take: no JACK server for %s (status 0x%x)\n", name.c_str(), unsigned(status));
        return nullptr;
    }
    jack_set_process_callback(client, process, &take);
    jack_set_freewheel_callback(client, freewheel, &take);
    return client;
}

template <class Condition>
bool wait_until(Condition done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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
    take.player = open_client("player", take, play);
    take.recorder = open_client("recorder", take, record);
    if (!take.player || !take.recorder) return 1;
    if (jack_get_sample_rate(take.player) != file->rate) {
        std::fprintf(stderr, "jack_take: the server runs at %u Hz, the file at %u Hz\n",
                     jack_get_sample_rate(take.player), file->rate);
        return 1;
    }
    take.play_port = jack_port_register(take.player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    take.record_port = jack_port_register(take.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!take.play_port || !take.record_port || jack_activate(take.player) || jack_activate(take.recorder)) {
        std::fprintf(stderr, "jack_take: cannot start its clients\n");
        return 1;
    }
    // The host's ports can be connected once its client is active, a
    // moment after it has registered them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto connected = [&](jack_client_t* client, const char* from, const char* to) {
        const int result = jack_connect(client, from, to);
        return result == 0 || result == EEXIST;
    };
    if (!wait_until(
            [&] {
                return connected(take.player, jack_port_name(take.play_port), argv[3]) &&
                       connected(take.recorder, argv[4], jack_port_name(take.record_port));
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
        std::fprintf(stderr, "jack_take: cannot connect %s and %s\n", argv[3], argv[4]);
        return 1;
    }
    // The server tells its clients once its freewheeling driver has taken
    // over; the take starts in its first cycle.
    if (jack_set_freewheel(take.player, 1) || !wait_until([&] { return take.freewheeling.load(); }, deadline)) {
        std::fprintf(stderr, "jack_take: the server does not freewheel\n");
        return 1;
    }
    take.armed.store(true);
    const bool done = wait_until([&] { return take.recorded.load(); }, deadline);
    jack_set_freewheel(take.player, 0);
    jack_client_close(take.recorder);
    jack_client_close(take.player);
    if (take.missed.load()) {
        std::fprintf(stderr, "jack_take: the recorder missed a cycle of the player's\n");
        return MISSED;
    }
    if (!done) {
        std::fprintf(stderr, "jack_take: the take did not end in time\n");
        return 1;
    }
    return wav::write_mono_float(argv[2], file->rate, take.out) ? 0 : 1;
}
