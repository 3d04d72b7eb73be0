// The LV2 boundary: one descriptor, the instance lifecycle and port
// connection. The audio itself is processed in dsp/.

#include "three_band_eq.hpp"

#include <bit>
#include <cstddef>
#include <cstdlib>

#include <lv2/core/lv2.h>

namespace eq {
namespace {

// Instantiation class. One zero-filled block; nothing the host passes is
// kept: no feature is required and the rate enters no coefficient.
LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    static_assert(alignof(ThreeBandEq) <= alignof(std::max_align_t), "calloc must align the instance's vectors");
    return std::calloc(1, sizeof(ThreeBandEq));
}

// Audio class. Only stores the pointer; unknown ports are ignored.
void connect_port(LV2_Handle instance, std::uint32_t port, void* data) {
    if (port < PORT_COUNT) static_cast<ThreeBandEq*>(instance)->ports[port] = static_cast<float*>(data);
}

// Instantiation class. Back to the state of a new instance; ports are kept.
void activate(LV2_Handle instance) { static_cast<ThreeBandEq*>(instance)->histories = LoopHistories{}; }

// Audio class. Hard real-time: no allocation, lock or system call. Every
// port must be connected, control ports even for a block of 0 samples;
// in and out may share a buffer. Controls are read once, at the start, and
// taken into the range and made into taps only when one has changed: the
// same bits make the same taps, and comparing bits needs no floating-point
// compare (NaN included).
void run(LV2_Handle instance, std::uint32_t sample_count) {
    auto* eq = static_cast<ThreeBandEq*>(instance);
    const ControlBits bits{std::bit_cast<std::uint32_t>(*eq->ports[PORT_LOW_GAIN]),
                           std::bit_cast<std::uint32_t>(*eq->ports[PORT_MID_GAIN]),
                           std::bit_cast<std::uint32_t>(*eq->ports[PORT_HIGH_GAIN])};
    if (!eq->controls_made || bits != eq->control_bits) {
        make_controls(eq->controls, clamp_control(std::bit_cast<float>(bits.low)),
                      clamp_control(std::bit_cast<float>(bits.mid)), clamp_control(std::bit_cast<float>(bits.high)));
        eq->control_bits = bits;
        eq->controls_made = true;
    }
    process_block(eq->histories, eq->controls, eq->ports[PORT_IN], eq->ports[PORT_OUT], sample_count);
}

// Instantiation class. The histories stay until the next activate.
void deactivate(LV2_Handle) {}

// Instantiation class.
void cleanup(LV2_Handle instance) { std::free(instance); }

// No extension interfaces: no state, worker, options or anything else.
const void* extension_data(const char*) { return nullptr; }

constexpr LV2_Descriptor DESCRIPTOR{
    PLUGIN_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

}  // namespace
}  // namespace eq

// Index 0 is the one plugin; any other index ends the host's enumeration.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &eq::DESCRIPTOR : nullptr;
}
