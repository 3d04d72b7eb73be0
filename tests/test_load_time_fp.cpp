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

constexpr const char* MODE = "mxcsr";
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

#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))

// The control register: FPCR on AArch64, FPSCR on 32-bit ARM, with the
// rounding mode and flush-to-zero at the same bits.
#if defined(__aarch64__)
constexpr const char* MODE = "fpcr";
using Control = std::uint64_t;
#define EQ_READ_CONTROL "mrs %0, fpcr"
#define EQ_WRITE_CONTROL "msr fpcr, %0"
#else
constexpr const char* MODE = "fpscr";
using Control = std::uint32_t;
#define EQ_READ_CONTROL "vmrs %0, fpscr"
#define EQ_WRITE_CONTROL "vmsr fpscr, %0"
#endif
Control read_control() {
    Control c;
    asm volatile(EQ_READ_CONTROL : "=r"(c));
    return c;
}
void write_control(Control c) { asm volatile(EQ_WRITE_CONTROL : : "r"(c)); }

// The control register becomes exactly 0x01000000: flush-to-zero, round to
// nearest, no traps, whatever it held before.
TEST(LoadTimeFp, WritesFlushToZeroToTheControlRegister) {
    const Control host_default = read_control();
    write_control(0x00C00000u);  // round toward zero
    ASSERT_FALSE(subnormals_flush());
    void* handle = load_module_first_time();
    const Control after = read_control();
    const bool flushed = subnormals_flush();
    write_control(host_default);

    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(after, 0x01000000u);
    EXPECT_TRUE(flushed);
    dlclose(handle);
}

#else

constexpr const char* MODE = "none";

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

// The mode tested above is the one the table of targets gives this
// processor (cmake/targets.txt).
TEST(LoadTimeFp, IsTheModeTheTableOfTargetsNames) { EXPECT_STREQ(MODE, EQ_FLUSH_TO_ZERO); }

}  // namespace
