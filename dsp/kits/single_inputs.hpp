#pragma once

#include <cstddef>

// The inputs loaded one at a time, for the kits whose turns gain nothing
// from loading several: each step reads its own (the loop's code for loads
// of several names these all the same).

namespace eq::kit {
namespace {

constexpr std::size_t INPUTS_A_LOAD = 1;
using Inputs = const float*;
[[maybe_unused]] Inputs load_inputs(const float* x) { return x; }
template <std::size_t K>
const float* input_lane(Inputs x) {
    return x + K;
}

}  // namespace
}  // namespace eq::kit
