// Load-time floating-point set-up. The filters' recursions have no guard
// against subnormal values, which are slow on most processors, so when the
// host loads the module the loading thread is put into flush-to-zero mode.

#include <cstdint>

#if defined(__aarch64__)

namespace {

// FPCR = 0x01000000: FZ (bit 24) on, round to nearest, all traps off.
[[gnu::constructor]] void set_flush_to_zero() {
    asm volatile("msr fpcr, %0" : : "r"(std::uint64_t{0x01000000}));
}

}  // namespace

#elif defined(__x86_64__)

#include <xmmintrin.h>

namespace {

constexpr unsigned MXCSR_DAZ = 1u << 6;   // subnormal inputs read as zero
constexpr unsigned MXCSR_FTZ = 1u << 15;  // subnormal results written as zero

// Only these two bits change; rounding, masks and flags stay the host's.
[[gnu::constructor]] void set_flush_to_zero() {
    _mm_setcsr(_mm_getcsr() | MXCSR_DAZ | MXCSR_FTZ);
}

}  // namespace

#endif
