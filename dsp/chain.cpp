#include "chain.hpp"

#include "lane_form.hpp"
#include "loop_versions.hpp"

// The block procedure: the chain's histories into the loop's lane form, the
// block through the version of the loop this processor runs, and back.

namespace eq {

const LoopVersion& loop_version_for(std::uint32_t features) {
    std::uint32_t requirements[std::size(LOOP_VERSIONS)];
    for (std::size_t i = 0; i < std::size(LOOP_VERSIONS); ++i) requirements[i] = LOOP_VERSIONS[i]->requires_features;
    return *LOOP_VERSIONS[choose_loop_version(requirements, features)];
}

namespace {

// Asked once, when the module is loaded, so that a block calls out to
// nothing to choose its version.
const LoopVersion& CHOSEN = loop_version_for(cpu_features());

}  // namespace

std::span<const LoopVersion* const> loop_versions() { return LOOP_VERSIONS; }
const LoopVersion& chosen_loop_version() { return CHOSEN; }
bool loop_fuses_multiply_adds() { return CHOSEN.fused; }

void process_block(ChainState& state, const BlockControls& controls, const float* in, float* out, std::uint32_t n) {
    if (n == 0) return;
    LoopHistories histories = loop_histories(state);
    CHOSEN.run(histories, loop_taps(controls), in, out, n);
    state = chain_state(histories);
}

void make_controls(ChainControls& controls, float low_db, float mid_db, float high_db) {
    controls.taps = loop_taps(block_controls(low_db, mid_db, high_db));
}

void process_block(LoopHistories& histories, const ChainControls& controls, const float* in, float* out,
                   std::uint32_t n) {
    CHOSEN.run(histories, controls.taps, in, out, n);
}

}  // namespace eq
