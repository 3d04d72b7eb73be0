#pragma once

#include <cfloat>
#include <cstdint>

// Four floats in one 128-bit register where the processor has one (SSE on
// x86-64, NEON on ARM, VSX on POWER), four scalar registers where it has
// not. The compiler's vector extension keeps the arithmetic portable; each
// lane is computed exactly as the same expression on a single float.

// Every operation rounds to float, as the filters' arithmetic is written:
// x87's wider intermediates (32-bit x86 without -msse2 -mfpmath=sse) would
// change results.
static_assert(FLT_EVAL_METHOD == 0,
              "float arithmetic must round each operation to float (on 32-bit x86: -msse2 -mfpmath=sse)");

// Whether the build's instruction set has fused multiply-add in hardware:
// GCC says so (__FP_FAST_FMAF); clang on x86-64 and 32-bit ARM says it with
// the feature's own macro. Elsewhere std::fma is a slow library call.
#if defined(__FP_FAST_FMAF) || defined(__FMA__) || defined(__ARM_FEATURE_FMA)
#define EQ_HARDWARE_FMA 1
#else
#define EQ_HARDWARE_FMA 0
#endif

namespace eq {

using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));  // all ones or all zeros per lane

// Each split's output, its two branches added: the low split's in the
// peaking stage's lanes (Peak), the high split's, the chain's output, alone.
template <class Peak>
struct SplitSums {
    Peak low;
    float high;
};

}  // namespace eq
