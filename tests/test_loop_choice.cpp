// The choice of the loop's version: a pure function of the processor's
// features, over each processor's versions as the table of targets lists
// them; and the version this processor was given when the module was
// loaded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "loop_version.hpp"
#include "target_versions.hpp"

namespace {

using eq::CPU_AVX;
using eq::CPU_FMA;
using eq::CPU_NEON;
using eq::CPU_VFPV4;

// The version a processor of this architecture with these features runs.
std::string chosen(const std::string& arch, std::uint32_t features) {
    std::vector<std::uint32_t> requirements;
    std::vector<std::string> names;
    for (const test::TargetVersion& v : test::TARGET_VERSIONS) {
        if (arch != v.arch) continue;
        requirements.push_back(v.requires_features);
        names.push_back(v.name);
    }
    if (names.empty()) return "no version";
    return names[eq::choose_loop_version(requirements, features)];
}

TEST(LoopChoice, TakesTheFirstVersionWhoseFeaturesTheProcessorHas) {
    const struct {
        const char* arch;
        std::uint32_t features;
        const char* version;
        const char* processor;
    } cases[] = {
        {"amd64", 0, "sse2", "x86-64 without AVX (Nehalem)"},
        {"amd64", CPU_AVX, "sse2", "AVX without FMA (Sandy Bridge, Ivy Bridge)"},
        {"amd64", CPU_FMA, "sse2", "FMA without AVX (AVX turned off by the system)"},
        {"amd64", CPU_AVX | CPU_FMA, "fma", "AVX and FMA (Haswell, Zen)"},
        {"armhf", 0, "vfp", "VFP alone (ARMv6, a Raspberry Pi 1)"},
        {"armhf", CPU_NEON, "neon_separate", "NEON without VFPv4 (Cortex-A8, A9)"},
        {"armhf", CPU_VFPV4, "vfp", "VFPv4 without NEON"},
        {"armhf", CPU_NEON | CPU_VFPV4, "neon", "NEON and VFPv4 (Cortex-A7, A15, A53)"},
        {"arm64", 0, "neon", "every AArch64 processor"},
        {"riscv64", CPU_AVX | CPU_FMA | CPU_NEON | CPU_VFPV4, "portable", "one version, whatever is asked"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen(c.arch, c.features), c.version) << c.arch << ": " << c.processor;
    }
}

TEST(LoopChoice, EveryProcessorsLastVersionNeedsNoFeature) {
    std::string arch;
    std::uint32_t last = 0;
    for (const test::TargetVersion& v : test::TARGET_VERSIONS) {
        if (!arch.empty() && arch != v.arch) {
            EXPECT_EQ(last, 0u) << arch << "'s last version";
        }
        arch = v.arch;
        last = v.requires_features;
    }
    EXPECT_EQ(last, 0u) << arch << "'s last version";
}

// Where the suite runs this on an emulated processor, it names the version
// that processor must run.
TEST(LoopChoice, ThisProcessorRunsTheVersionItsFeaturesChoose) {
    const eq::LoopVersion& version = eq::chosen_loop_version();
    EXPECT_EQ(&eq::loop_version_for(eq::cpu_features()), &version);
    if (const char* expected = std::getenv("EQ_EXPECTED_LOOP_VERSION")) {
        EXPECT_STREQ(version.name, expected);
    }
}

}  // namespace
