// Load-time floating-point set-up. The filters' recursions have no guard
// against subnormal values, which are slow on most processors, so when the
// host loads the module the loading thread is put into flush-to-zero mode,
// on the processors that have one: x86-64 (and 32-bit x86 built for SSE2),
// AArch64 and 32-bit ARM.
// RISC-V, POWER (its scalar and VSX units) and s390x have no such control;
// there the arithmetic keeps its subnormals, and 32-bit ARM's NEON
// arithmetic flushes them whatever its control register says.

#include <cstdint>

#if defined(__aarch64__)

namespace {

// FPCR = 0x01000000: FZ (bit 24) on, round to nearest, all traps off.
[[gnu::constructor]] void set_flush_to_zero() { asm volatile("msr fpcr, %0" : : "r"(std::uint64_t{0x01000000})); }

}  // namespace

#elif defined(__arm__) && defined(__ARM_FP)

namespace {

// FPSCR = 0x01000000: FZ (bit 24) on, round to nearest, all traps off, no
// short vectors (VFP's Len and Stride 0), as on AArch64.
[[gnu::constructor]] void set_flush_to_zero() { asm volatile("vmsr fpscr, %0" : : "r"(std::uint32_t{0x01000000})); }

}  // namespace

#elif defined(__SSE2__)  // x86-64, and 32-bit x86 built for SSE2 arithmetic

#include <xmmintrin.h>

namespace {

constexpr unsigned MXCSR_DAZ = 1u << 6;   // subnormal inputs read as zero
constexpr unsigned MXCSR_FTZ = 1u << 15;  // subnormal results written as zero

// Only these two bits change; rounding, masks and flags stay the host's.
[[gnu::constructor]] void set_flush_to_zero() { _mm_setcsr(_mm_getcsr() | MXCSR_DAZ | MXCSR_FTZ); }

}  // namespace

#endif
