#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "loop_layout.hpp"

// The versions of the per-sample loop a module has, and the choice of the
// one a processor runs. Each version is the same loop (block_loop.cpp)
// built for one instruction set, in an object of its own; cmake/targets.txt
// lists a processor's versions, in the order they are tried.

namespace eq {

// Processes n samples: in[i] -> out[i], exactly as chain_sample (chain.hpp)
// with the version's rounding. Each input sample is read before its place
// in out is written, so in and out may be the same buffer. No allocation,
// no call out, no branch on the signal.
using BlockLoop = void (*)(LoopHistories& histories, const LoopTaps& taps, const float* in, float* out,
                           std::uint32_t n);

// The processor features a version may need, as far as any version asks.
enum CpuFeature : std::uint32_t {
    CPU_AVX = 1u << 0,    // x86-64
    CPU_FMA = 1u << 1,    // x86-64
    CPU_NEON = 1u << 2,   // 32-bit ARM
    CPU_VFPV4 = 1u << 3,  // 32-bit ARM
};

struct LoopVersion {
    const char* name;
    BlockLoop run;
    std::uint32_t requires_features;         // CpuFeature bits
    bool fused;                              // every multiply-add rounded once (else the product and the sum apart)
    bool flushes_subnormals;                 // whatever the thread's floating-point mode says
    std::uint32_t shortest_pipelined_block;  // any shorter takes the short path
};

// Whether a processor with these features (CpuFeature bits) has those a
// version requires.
constexpr bool has_features(std::uint32_t features, std::uint32_t required) { return (required & ~features) == 0; }

// Of versions requiring these features, in the order they are tried, the
// first whose features the processor has. The last one requires none
// (cmake/targets.txt), so there always is one.
constexpr std::size_t choose_loop_version(std::span<const std::uint32_t> requirements, std::uint32_t features) {
    std::size_t i = 0;
    while (i + 1 < requirements.size() && !has_features(features, requirements[i])) ++i;
    return i;
}

// This processor's features (CpuFeature bits), read from the processor or
// the kernel where the module has a choice to make, else none.
std::uint32_t cpu_features();

// The module's versions (generated from cmake/targets.txt), the one a
// processor with these features runs, and the one this processor runs,
// chosen once, when the module is loaded.
std::span<const LoopVersion* const> loop_versions();
const LoopVersion& loop_version_for(std::uint32_t features);
const LoopVersion& chosen_loop_version();

}  // namespace eq
