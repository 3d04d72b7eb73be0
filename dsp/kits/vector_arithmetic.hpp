#pragma once

// The compiler's own vector arithmetic (GCC's vector extension), for the
// kits whose lanes it computes: a product, of two vectors or of a vector
// and a float.

namespace eq::kit {
namespace {

template <class V, class W>
V mul(V a, W b) {
    return a * b;
}

}  // namespace
}  // namespace eq::kit
