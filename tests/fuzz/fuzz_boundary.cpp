// libFuzzer target: the input is decoded into a sequence of calls on the
// plugin's LV2 boundary, in any order the LV2 rules allow, with any block
// size up to 4096 and control values of every kind.
//
// Two instances run in lockstep and see the same calls and samples: the
// main one processes each block whole, in place or not as connected; the
// twin processes it through separate buffers, cut into smaller blocks at
// points the input chooses. Checked on every block: the outputs are
// bit-identical, every output sample is finite (the input always is), a
// block of no samples writes nothing, and connect_port with an index above
// the last port changes nothing, and no extension is offered. The
// sanitizers check the rest.

#include <lv2/core/lv2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t MAX_BLOCK = 4096;
constexpr std::uint32_t PORTS = 5;
constexpr std::uint32_t PORT_IN = 3, PORT_OUT = 4;

struct Reader {
    const std::uint8_t* at;
    std::size_t left;

    bool empty() const { return left == 0; }
    std::uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *at++;
    }
    std::uint16_t u16() { return std::uint16_t(byte() | byte() << 8); }
    std::uint32_t u32() { return std::uint32_t(u16()) | std::uint32_t(u16()) << 16; }
};

// Control values a host might send, well-formed or not.
float control_value(Reader& r) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    static constexpr std::array<float, 18> kinds = {0.0f,     -0.0f,     6.0f,     -9.0f,     24.0f,  -24.0f,
                                                    23.9999f, -23.9999f, 24.0001f, -24.0001f, 1e30f,  -1e30f,
                                                    inf,      -inf,      1e-40f,   -1e-40f,   800.0f, -800.0f};
    const std::uint8_t kind = r.byte();
    if (kind < kinds.size()) return kinds[kind];
    if (kind < 200) return float(int(r.byte()) - 128) * 0.25f;  // ordinary values across the range
    float raw;
    const std::uint32_t bits = r.u32();  // anything at all, NaNs included
    std::memcpy(&raw, &bits, sizeof raw);
    return raw;
}

double sample_rate(Reader& r) {
    static constexpr std::array<double, 8> rates = {
        48000.0, 44100.0, 96000.0, 8000.0, 0.0, -1.0, 1e12, std::numeric_limits<double>::quiet_NaN()};
    return rates[r.byte() % rates.size()];
}

struct Instance {
    LV2_Handle handle = nullptr;
    bool active = false;
};

struct Session {
    const LV2_Descriptor* d = lv2_descriptor(0);
    Instance main, twin;
    std::array<float, 3> controls{};
    std::array<bool, PORTS> connected{};
    bool in_place = false;
    alignas(16) std::array<float, MAX_BLOCK> in{}, out{}, twin_in{}, twin_out{};
    std::array<float, 64> canary;

    Session() { canary.fill(1.5f); }

    void instantiate(Reader& r) {
        if (main.handle) return;
        static const LV2_Feature unknown{"http://example.org/ns#unknown-feature", nullptr};
        static const LV2_Feature* const none[] = {nullptr};
        static const LV2_Feature* const some[] = {&unknown, nullptr};
        const double rate = sample_rate(r);
        const LV2_Feature* const* features = r.byte() & 1 ? some : none;
        main.handle = d->instantiate(d, rate, "/nonexistent/", features);
        twin.handle = d->instantiate(d, rate, "/nonexistent/", features);
        if (!main.handle || !twin.handle) std::abort();  // only a failed allocation returns null
        connected = {};
        for (std::uint32_t p = 0; p < 3; ++p) d->connect_port(twin.handle, p, &controls[p]);
        d->connect_port(twin.handle, PORT_IN, twin_in.data());
        d->connect_port(twin.handle, PORT_OUT, twin_out.data());
    }

    void connect(Reader& r) {
        if (!main.handle) return;
        const std::uint32_t port = r.byte();
        if (port < 3) {
            d->connect_port(main.handle, port, &controls[port]);
        } else if (port == PORT_IN) {
            d->connect_port(main.handle, port, in.data());
        } else if (port == PORT_OUT) {
            in_place = r.byte() & 1;
            d->connect_port(main.handle, port, in_place ? in.data() : out.data());
        } else {
            // Not a port: the call must change nothing, and nothing may
            // ever be written to what it was given.
            d->connect_port(main.handle, port + (std::uint32_t(r.byte()) << 8), canary.data());
            d->connect_port(main.handle, std::numeric_limits<std::uint32_t>::max(), canary.data());
            return;
        }
        connected[port] = true;
    }

    void activate() {
        if (!main.handle || main.active) return;
        d->activate(main.handle);
        d->activate(twin.handle);
        main.active = twin.active = true;
    }

    void deactivate() {
        if (!main.handle || !main.active) return;
        d->deactivate(main.handle);
        d->deactivate(twin.handle);
        main.active = twin.active = false;
    }

    void cleanup() {
        if (!main.handle) return;
        d->cleanup(main.handle);
        d->cleanup(twin.handle);
        main = twin = {};
    }

    // No extension is offered, whatever is asked for.
    void extension_data(Reader& r) const {
        static constexpr std::array<const char*, 4> uris = {"http://lv2plug.in/ns/ext/state#interface",
                                                            "http://lv2plug.in/ns/ext/worker#interface",
                                                            "http://lv2plug.in/ns/ext/options#interface", ""};
        if (d->extension_data(uris[r.byte() % uris.size()]) != nullptr) std::abort();
    }

    void run(Reader& r) {
        if (!main.handle || !main.active) return;
        for (bool c : connected)
            if (!c) return;  // a host connects every port before run
        const std::uint32_t n = r.u16() % (MAX_BLOCK + 1);
        static constexpr std::array<float, 4> amplitudes = {1.0f, 1e-30f, 1e4f, 0.0f};
        const float amplitude = amplitudes[r.byte() % amplitudes.size()];
        std::uint32_t noise = r.u32();
        for (std::uint32_t i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            in[i] = amplitude * float(std::int32_t(noise) >> 8) * 0x1p-23f;
        }
        std::memcpy(twin_in.data(), in.data(), n * sizeof(float));
        float* const main_out = in_place ? in.data() : out.data();
        if (!in_place) std::fill(out.begin(), out.end(), -7.0f);
        const float first_after = n < MAX_BLOCK ? main_out[n] : 0.0f;

        d->run(main.handle, n);
        // The twin: the same samples, cut into blocks the input chooses
        // (blocks of no samples among them).
        std::uint32_t done = 0;
        do {
            const std::uint32_t part = r.empty() ? n - done : r.u16() % (n - done + 1);
            d->connect_port(twin.handle, PORT_IN, twin_in.data() + done);
            d->connect_port(twin.handle, PORT_OUT, twin_out.data() + done);
            d->run(twin.handle, part);
            done += part;
        } while (done < n);
        d->connect_port(twin.handle, PORT_IN, twin_in.data());
        d->connect_port(twin.handle, PORT_OUT, twin_out.data());

        if (n < MAX_BLOCK && std::memcmp(&main_out[n], &first_after, sizeof first_after) != 0)
            std::abort();  // wrote past the block
        if (std::memcmp(main_out, twin_out.data(), n * sizeof(float)) != 0) std::abort();
        for (std::uint32_t i = 0; i < n; ++i)
            if (!std::isfinite(main_out[i])) std::abort();
        for (float c : canary)
            if (c != 1.5f) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    Session s;
    for (int calls = 0; calls < 256 && !r.empty(); ++calls) {
        switch (r.byte() % 9) {
            case 0: s.instantiate(r); break;
            case 1: s.connect(r); break;
            case 2: s.controls[r.byte() % 3] = control_value(r); break;
            case 3: s.activate(); break;
            case 4: s.run(r); break;
            case 5: s.deactivate(); break;
            case 6: s.cleanup(); break;
            case 7:
                s.deactivate();
                s.activate();
                break;
            case 8: s.extension_data(r); break;
        }
    }
    s.cleanup();
    return 0;
}
