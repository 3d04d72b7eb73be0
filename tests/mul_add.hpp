#pragma once

// The two ways a version of the block procedure rounds a * b + c, for the
// chain's scalar arithmetic (MulAdd in split_shelf.hpp): once, as a fused
// multiply-add (std::fma is exact whether the processor fuses or a library
// does it), or twice, the product and then the sum (the tests are built
// without contraction, so the compiler never fuses it).

#include <cmath>

namespace test {

struct FusedMulAdd {
    static float apply(float a, float b, float c) { return std::fma(a, b, c); }
};

struct SeparateMulAdd {
    static float apply(float a, float b, float c) { return a * b + c; }
};

}  // namespace test
