// One call of a plugin's run for a block of N samples, for a trace of that
// call under qemu-user (scripts/bench-cores): the plugin is instantiated at
// 48 kHz, its ports connected as PORTS lists them, run twice before (so
// that lazy binding and any first-call work are done), then once more; it
// prints where run starts, an address in this program (where the call
// returns to) and each loaded object's executable segments, for reading
// the trace.
//
//   run_once MODULE URI N PORTS...
//   PORTS, one per port by index: a number (a control input set to it),
//          in or out (audio, N samples), - (a control output)

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <lv2/core/lv2.h>

namespace {

// "map START END BIAS NAME": a segment's addresses, what its object's own
// addresses are offset by, and the object's file ("" for this program).
int print_code(dl_phdr_info* info, std::size_t, void*) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
        const std::uintmax_t start = info->dlpi_addr + segment.p_vaddr;
        std::printf("map %jx %jx %jx %s\n", start, start + segment.p_memsz, std::uintmax_t(info->dlpi_addr),
                    info->dlpi_name);
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: run_once MODULE URI N PORTS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "%s\n", module ? "no lv2_descriptor" : dlerror());
        return 1;
    }
    const LV2_Descriptor* d = entry(0);
    for (std::uint32_t i = 1; d && std::strcmp(d->URI, argv[2]) != 0; ++i) d = entry(i);
    if (!d) {
        std::fprintf(stderr, "no plugin %s in %s\n", argv[2], argv[1]);
        return 1;
    }
    const auto n = std::uint32_t(std::strtoul(argv[3], nullptr, 10));
    const LV2_Feature* features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, "/nonexistent/", features);
    if (!h) {
        std::fprintf(stderr, "instantiate failed\n");
        return 1;
    }
    // White noise at about -20 dBFS: a signal, so that no path for silence
    // is the one traced.
    std::vector<float> in(n), out(n), controls(std::size_t(argc - 4));
    std::uint32_t state = 12345;
    for (float& v : in) {
        state = state * 1664525u + 1013904223u;
        v = float((double(state >> 8) / double(1u << 24) - 0.5) * 0.2);
    }
    for (int p = 4; p < argc; ++p) {
        const auto index = std::uint32_t(p - 4);
        if (std::strcmp(argv[p], "in") == 0) {
            d->connect_port(h, index, in.data());
        } else if (std::strcmp(argv[p], "out") == 0) {
            d->connect_port(h, index, out.data());
        } else {
            controls[index] = std::strcmp(argv[p], "-") == 0 ? 0.0f : std::strtof(argv[p], nullptr);
            d->connect_port(h, index, &controls[index]);
        }
    }
    if (d->activate) d->activate(h);
    d->run(h, n);
    d->run(h, n);
    std::printf("run %jx\nhost %jx\n", std::uintmax_t(reinterpret_cast<std::uintptr_t>(d->run)),
                std::uintmax_t(reinterpret_cast<std::uintptr_t>(&usage)));
    dl_iterate_phdr(print_code, nullptr);
    std::fflush(stdout);
    d->run(h, n);
    if (d->deactivate) d->deactivate(h);
    d->cleanup(h);
    return 0;
}
