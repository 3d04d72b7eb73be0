#pragma once

// A private headless PipeWire for a test: its own D-Bus session bus and
// WirePlumber, local sockets in a short folder of its own, a null sink as the
// only output, and the test's own client (libpipewire), which is the
// graph's driver: it starts every cycle itself and waits for the cycle to
// finish, so no cycle is ever late or missed, however busy the machine.
// Every process it starts it stops, by its process id; what a crashed test
// left running from the same folder, the next start ends, and removes the
// sockets' folder it left.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"

namespace test {

class PipeWireDaemon {
public:
    // The graph's cycles: QUANTUM frames at RATE, always.
    static constexpr std::uint32_t QUANTUM = 1024;
    static constexpr std::uint32_t RATE = 48000;
    // The null sink's node name.
    static constexpr const char* NULL_SINK = "test_output";

    struct Setup {
        std::string positions;                       // the null sink's channels, as PipeWire names them: "FL FR"
        std::vector<std::filesystem::path> configs;  // files for the daemon's pipewire.conf.d
        std::string default_sink;                    // WirePlumber's configured default, kept as a user's is; or none
        std::string lv2_path;                        // where a filter-chain looks for LV2 plugins
    };

    // A node as the daemon holds it: its description, its channels and the
    // plugin's controls (the filter-chain's "eq:" parameters), in their order.
    struct NodeView {
        std::string description;
        std::vector<std::string> channels;
        std::vector<std::pair<std::string, float>> controls;
    };

    PipeWireDaemon();
    // Stops the client, then WirePlumber, PipeWire and the bus, and removes
    // their sockets' folder.
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    // Starts the daemons in `dir`, emptied first (their sockets in a
    // RuntimeFolder, as `dir` may be too deep for a socket's path), and
    // connects the client;
    // it succeeds once the null sink is there.
    testing::AssertionResult start(const std::filesystem::path& dir, const Setup& setup);

    // Stops WirePlumber and PipeWire and starts them again with `configs`
    // in pipewire.conf.d instead, as a user's `systemctl --user restart
    // pipewire` after changing that folder: WirePlumber's saved state, the
    // user's default sink in it, is kept.
    testing::AssertionResult restart(const std::vector<std::filesystem::path>& configs);

    // Whether PipeWire still runs.
    bool running();
    // What the daemons printed so far.
    std::string log() const;
    // The environment in which a user's tool (pw-cli) reaches this daemon.
    const std::map<std::string, std::string>& env() const { return env_; }

    // The node of that name, read back from the daemon: its properties and
    // its current Props, as pw-dump shows them.
    std::optional<NodeView> node(const std::string& name);
    // The names of the nodes that node's output ports are linked to.
    std::vector<std::string> linked_from(const std::string& name);
    // Plays `signal` (`positions.size()` channels, interleaved) into the
    // sink `target` while recording the sink `recorded` (its monitor, in
    // `recorded_positions`), for `cycles` cycles of the graph from the one
    // whose first sample is the signal's first. `before(c)` runs before
    // cycle c starts. A cycle that plays or records other than exactly one
    // quantum fails the take (as a test failure), which then returns nothing.
    std::optional<std::vector<float>> play(const std::string& target, const std::vector<std::string>& positions,
                                           const std::vector<float>& signal, const std::string& recorded,
                                           const std::vector<std::string>& recorded_positions, std::size_t cycles,
                                           const std::function<void(std::size_t)>& before);

private:
    class Client;

    // Starts PipeWire, WirePlumber and the client, on the bus that runs.
    testing::AssertionResult launch();
    // The record of the daemons started, beside their folder.
    std::filesystem::path pids() const;

    std::filesystem::path dir_, log_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<RuntimeFolder> runtime_;
    std::unique_ptr<Process> bus_, pipewire_, session_;
    std::unique_ptr<Client> client_;
};

}  // namespace test
