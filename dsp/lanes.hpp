#pragma once

#include <cstdint>

// Four floats in one 128-bit register: SSE on x86-64, NEON on AArch64. The
// compiler's vector extension keeps the arithmetic portable; each lane is
// computed exactly as the same expression on a single float.

namespace eq {

using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));  // all ones or all zeros per lane

}  // namespace eq
