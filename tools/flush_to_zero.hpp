#pragma once

// A scope in which the calling thread's floating-point unit flushes
// subnormal values to zero, or does not, whatever it did before; the mode
// it had comes back at the scope's end. Hosts run the plugin on threads of
// either kind: PipeWire 0.3.65's data thread, for one, does not flush. On a
// processor with no such mode (RISC-V, POWER, s390x) the scope changes
// nothing: subnormals are never flushed there.

#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace test {

// Whether this processor has a flush-to-zero mode, which the module sets
// when it is loaded.
#if defined(__SSE2__) || defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
inline constexpr bool HAS_FLUSH_TO_ZERO = true;
#else
inline constexpr bool HAS_FLUSH_TO_ZERO = false;
#endif

class FlushToZero {
public:
#if defined(__SSE2__)
    explicit FlushToZero(bool on) : saved_(_mm_getcsr()) {
        _mm_setcsr(on ? saved_ | FTZ | DAZ : saved_ & ~(FTZ | DAZ));
    }
    ~FlushToZero() { _mm_setcsr(saved_); }
#elif defined(__aarch64__)
    explicit FlushToZero(bool on) {
        asm volatile("mrs %0, fpcr" : "=r"(saved_));
        asm volatile("msr fpcr, %0" : : "r"(on ? saved_ | FZ : saved_ & ~FZ));
    }
    ~FlushToZero() { asm volatile("msr fpcr, %0" : : "r"(saved_)); }
#elif defined(__arm__) && defined(__ARM_FP)
    explicit FlushToZero(bool on) {
        asm volatile("vmrs %0, fpscr" : "=r"(saved_));
        asm volatile("vmsr fpscr, %0" : : "r"(on ? saved_ | FZ : saved_ & ~FZ));
    }
    ~FlushToZero() { asm volatile("vmsr fpscr, %0" : : "r"(saved_)); }
#else
    explicit FlushToZero(bool) {}
#endif
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;

private:
#if defined(__SSE2__)
    static constexpr unsigned DAZ = 1u << 6, FTZ = 1u << 15;  // MXCSR: subnormal inputs, results as zero
    unsigned saved_;
#elif defined(__aarch64__)
    static constexpr std::uint64_t FZ = std::uint64_t{1} << 24;  // FPCR: flush-to-zero
    std::uint64_t saved_;
#elif defined(__arm__) && defined(__ARM_FP)
    static constexpr std::uint32_t FZ = std::uint32_t{1} << 24;  // FPSCR: flush-to-zero
    std::uint32_t saved_;
#endif
};

}  // namespace test
