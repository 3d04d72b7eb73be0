// The processor features the loop's versions ask for, where a processor
// family's module has more than one version: x86-64 asks the processor
// (CPUID), 32-bit ARM asks the kernel (AT_HWCAP). Read once, when the
// module is loaded (chain.cpp), never while a block runs.

#include "loop_version.hpp"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace eq {

std::uint32_t cpu_features() {
    std::uint32_t features = 0;
#if defined(__x86_64__)
    __builtin_cpu_init();  // before libgcc's own constructor may have run
    if (__builtin_cpu_supports("avx")) features |= CPU_AVX;
    if (__builtin_cpu_supports("fma")) features |= CPU_FMA;
#elif defined(__arm__)
    const unsigned long hwcap = getauxval(AT_HWCAP);
    if ((hwcap & HWCAP_ARM_NEON) != 0) features |= CPU_NEON;
    if ((hwcap & HWCAP_ARM_VFPv4) != 0) features |= CPU_VFPV4;
#endif
    return features;
}

}  // namespace eq
