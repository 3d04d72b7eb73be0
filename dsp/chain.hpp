#pragma once

#include <cstdint>

#include "loop_layout.hpp"
#include "peak_section.hpp"
#include "split_shelf.hpp"

// The signal chain: low split shelf, peaking stage, high split shelf, in
// series, all in 32-bit float. Every constant is designed for 48000 Hz; at
// another rate every corner and the centre move in proportion to the rate.

namespace eq {

// The histories of the three stages, kept between blocks. Assigning {}
// resets them to the state of a new instance.
struct ChainState {
    SplitShelf low_split;
    SplitShelf high_split;
    PeakSection peak;
};

// A snapshot of the controls: the gains and peaking coefficients they make.
struct BlockControls {
    float low_gain;   // linear gain of the low branch of the low split
    float high_gain;  // linear gain of the high branch of the high split
    PeakCoefficients peak;
};

// Controls in decibels -> the block's gains and peaking coefficients.
inline BlockControls block_controls(float low_db, float mid_db, float high_db) {
    return {
        .low_gain = db_to_gain(low_db),
        .high_gain = db_to_gain(high_db),
        .peak = peak_coefficients(mid_db),
    };
}

// The block's taps for the chain's scalar arithmetic: the gains folded
// into the splits' output taps, the peaking stage's normalised.
struct ChainTaps {
    SplitTaps low_split;
    PeakTaps peak;
    SplitTaps high_split;
};
constexpr ChainTaps chain_taps(const BlockControls& controls) {
    return {
        .low_split = low_shelf_taps(LOW_SPLIT, controls.low_gain),
        .peak = peak_taps(controls.peak),
        .high_split = high_shelf_taps(HIGH_SPLIT, controls.high_gain),
    };
}

// One input sample through the chain, exactly as the block loop computes
// it (MulAdd as in split_shelf.hpp): what process_block does to each
// sample, whatever the block's length, on a processor whose loop rounds as
// MulAdd does.
template <class MulAdd>
float chain_sample(ChainState& state, const ChainTaps& taps, float x) {
    const float v = split_shelf<MulAdd>(state.low_split, taps.low_split, x);
    const float y = peak<MulAdd>(state.peak, taps.peak, v);
    return split_shelf<MulAdd>(state.high_split, taps.high_split, y);
}

// Processes n samples. Each input sample is read before its place in out is
// written, so in and out may be the same buffer. Real-time safe: no allocation, no call out, no branch on the signal.
void process_block(ChainState& state, const BlockControls& controls, const float* in, float* out, std::uint32_t n);

// A set of controls as the loop takes them, its taps: made once and kept
// while the controls stay as they are, so that a host's steady run (the
// same controls block after block) spends nothing on coefficients.
struct ChainControls {
    LoopTaps taps;
};

// Makes them for these controls, in place (a copy of the taps would be a
// call to memcpy on some processors, and the audio thread calls nothing
// outside the module).
void make_controls(ChainControls& controls, float low_db, float mid_db, float high_db);

// As process_block above, with controls made before, and the histories
// kept from block to block in the loop's own form (all 0.0, as zero-filled,
// is the reset state; lane_form.hpp turns them into ChainState).
void process_block(LoopHistories& histories, const ChainControls& controls, const float* in, float* out,
                   std::uint32_t n);

// Whether process_block takes the loop with fused multiply-adds on this
// processor (else the baseline one): builds compare bit for bit only where
// both do.
bool loop_fuses_multiply_adds();

}  // namespace eq
