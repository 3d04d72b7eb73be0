// Loading the module switches the loading thread to flush-to-zero. This
// must be the first load of the module in the process, so it has a test
// binary of its own.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fenv.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// Arithmetic that a flush-to-zero unit gives as 0: a product below the
// normal range, and a subnormal operand. Kept out of line and in volatiles
// so that the compiler cannot move it across a change of the control register.
[[gnu::noinline]] bool subnormals_flush() {
    volatile float tiny = 1e-20f;
    volatile float subnormal = std::bit_cast<float>(0x00000001u);
    volatile float one = 1.0f;
    volatile float product = tiny * tiny;
    volatile float scaled = subnormal * one;
    return std::fpclassify(product) == FP_ZERO && std::fpclassify(scaled) == FP_ZERO;
}

void* load_module_first_time() {
    EXPECT_EQ(dlopen(EQ_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "module already loaded";
    return dlopen(EQ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
}

#if defined(__SSE2__)

constexpr unsigned MXCSR_DAZ = 1u << 6;
constexpr unsigned MXCSR_FTZ = 1u << 15;

// FTZ and DAZ come on; the rounding mode, the exception masks and the
// sticky flags stay exactly as the host had them.
TEST(LoadTimeFp, SetsFlushToZeroAndDenormalsAreZeroInMxcsrOnly) {
    const unsigned host_default = _mm_getcsr();
    const unsigned round_toward_zero = 0x6000u, precision_flag = 0x0020u;
    _mm_setcsr((host_default & ~(MXCSR_DAZ | MXCSR_FTZ)) | round_toward_zero | precision_flag);
    ASSERT_FALSE(subnormals_flush());
    const unsigned before = _mm_getcsr();  // with the sticky flags that raised
    void* handle = load_module_first_time();
    const unsigned after = _mm_getcsr();
    const bool flushed = subnormals_flush();
    _mm_setcsr(host_default);

    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(after, before | MXCSR_DAZ | MXCSR_FTZ);
    EXPECT_TRUE(flushed);
    dlclose(handle);
}

#elif defined(__aarch64__)

std::uint64_t read_fpcr() {
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}

void write_fpcr(std::uint64_t fpcr) { asm volatile("msr fpcr, %0" : : "r"(fpcr)); }

// FPCR becomes exactly 0x01000000: flush-to-zero, round to nearest, no traps,
// whatever it held before.
TEST(LoadTimeFp, WritesFlushToZeroToFpcr) {
    const std::uint64_t host_default = read_fpcr();
    write_fpcr(0x00C00000u);  // round toward zero
    ASSERT_FALSE(subnormals_flush());
    void* handle = load_module_first_time();
    const std::uint64_t after = read_fpcr();
    const bool flushed = subnormals_flush();
    write_fpcr(host_default);

    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(after, 0x01000000u);
    EXPECT_TRUE(flushed);
    dlclose(handle);
}

#elif defined(__arm__) && defined(__ARM_FP)

std::uint32_t read_fpscr() {
    std::uint32_t fpscr;
    asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
    return fpscr;
}

void write_fpscr(std::uint32_t fpscr) { asm volatile("vmsr fpscr, %0" : : "r"(fpscr)); }

// FPSCR becomes exactly 0x01000000, as FPCR does on AArch64.
TEST(LoadTimeFp, WritesFlushToZeroToFpscr) {
    const std::uint32_t host_default = read_fpscr();
    write_fpscr(0x00C00000u);  // round toward zero
    ASSERT_FALSE(subnormals_flush());
    void* handle = load_module_first_time();
    const std::uint32_t after = read_fpscr();
    const bool flushed = subnormals_flush();
    write_fpscr(host_default);

    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(after, 0x01000000u);
    EXPECT_TRUE(flushed);
    dlclose(handle);
}

#else

// A processor with no flush-to-zero mode: loading changes nothing of the
// thread's floating-point environment (its rounding mode and its flags),
// and subnormals stay.
TEST(LoadTimeFp, LeavesTheFloatingPointEnvironmentAsItWas) {
    ASSERT_EQ(fesetround(FE_TOWARDZERO), 0);
    feclearexcept(FE_ALL_EXCEPT);
    feraiseexcept(FE_INEXACT);
    void* handle = load_module_first_time();
    const int rounding = fegetround(), flags = fetestexcept(FE_ALL_EXCEPT);
    const bool flushed = subnormals_flush();
    fesetround(FE_TONEAREST);

    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(rounding, FE_TOWARDZERO);
    EXPECT_EQ(flags, FE_INEXACT);
    EXPECT_FALSE(flushed);
    dlclose(handle);
}

#endif

}  // namespace
