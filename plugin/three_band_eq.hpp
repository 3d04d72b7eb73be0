#pragma once

#include <cmath>
#include <cstdint>

#include "bundle_config.hpp"
#include "chain.hpp"

namespace eq {

// Port indices, as the bundle's Turtle declares them.
enum PortIndex : std::uint32_t {
    PORT_LOW_GAIN = 0,   // control in, dB
    PORT_MID_GAIN = 1,   // control in, dB
    PORT_HIGH_GAIN = 2,  // control in, dB
    PORT_IN = 3,         // audio in
    PORT_OUT = 4,        // audio out
    PORT_COUNT = 5,
};

// The control ports' values, bit for bit.
struct ControlBits {
    std::uint32_t low, mid, high;
    bool operator==(const ControlBits&) const = default;
};

// The instance: the host's port buffers (null until connected), the filter
// histories in the loop's form, and the controls' taps with the control
// ports' values they were made from (none yet where controls_made is
// false). Allocated zero-filled, which is also the histories' reset state;
// activate resets only those, since the taps depend on the controls alone.
struct ThreeBandEq {
    float* ports[PORT_COUNT];
    LoopHistories histories;
    ChainControls controls;
    ControlBits control_bits;
    bool controls_made;
};

// A control value as the signal path may take it: inside the declared range,
// NaN read as the default. Hosts are not bound to respect the range, and an
// out-of-range value (NaN, infinities, cuts of hundreds of dB) would leave the
// histories non-finite until the next activate.
inline float clamp_control(float db) {
    if (std::isnan(db)) return GAIN_RANGE_DB.default_value;
    if (db < GAIN_RANGE_DB.minimum) return GAIN_RANGE_DB.minimum;
    if (db > GAIN_RANGE_DB.maximum) return GAIN_RANGE_DB.maximum;
    return db;
}

}  // namespace eq
