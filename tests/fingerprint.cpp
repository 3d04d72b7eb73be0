// Prints a fingerprint of the module's output for each of a dense grid of
// control settings: each control in turn from -24 to +24 dB in steps of
// 0.01 dB, the other two at fixed odd values; one line per setting, a hash
// of the bit patterns of a 48-sample block. Two builds that compute the
// same float operations print the same lines; a difference in how any of
// them rounds (a multiply-add fused in one build and not in the other, in
// the gain law, the peaking coefficients or the loop) shows at some
// settings of such a grid. The first line says which loop the module takes
// on this processor (see eq::loop_fuses_multiply_adds).
//
//   fingerprint MODULE

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chain.hpp"
#include "lv2_module.hpp"
#include "signals.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fingerprint MODULE\n");
        return 2;
    }
    const test::Lv2Module module(argv[1]);
    std::printf("loop %s\n", eq::loop_fuses_multiply_adds() ? "fused" : "baseline");
    const std::vector<float> in = test::noise_and_tone(48);
    const float fixed[3] = {3.5f, -7.25f, 2.75f};
    for (int control = 0; control < 3; ++control)
        for (int step = -2400; step <= 2400; ++step) {
            test::EqInstance eq(module);
            eq.set(fixed[0], fixed[1], fixed[2]);
            eq.controls[std::size_t(control)] = float(step) / 100.0f;
            const std::vector<float> out = eq.process(in, 48);
            std::uint64_t hash = 14695981039346656037u;  // FNV-1a
            for (float y : out) {
                std::uint32_t b;
                std::memcpy(&b, &y, sizeof b);
                for (int i = 0; i < 4; ++i) hash = (hash ^ ((b >> (8 * i)) & 0xFF)) * 1099511628211u;
            }
            std::printf("%d %+.2f %016llx\n", control, double(step) / 100.0, static_cast<unsigned long long>(hash));
        }
    return 0;
}
