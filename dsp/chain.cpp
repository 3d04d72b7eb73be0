#include "chain.hpp"

namespace eq {

void process_block(ChainState& state, const BlockControls& controls,
                   const float* in, float* out, std::uint32_t n) {
    // Work on a local copy so the histories stay in registers; written back once.
    ChainState st = state;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float v = low_shelf(st.low_split, LOW_SPLIT, controls.low_gain, in[i]);
        const float y = peak(st.peak, controls.peak, v);
        out[i] = high_shelf(st.high_split, HIGH_SPLIT, controls.high_gain, y);
    }
    state = st;
}

}  // namespace eq
