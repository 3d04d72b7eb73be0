// Where a plugin's run function lies in its module, for reading its loop
// from the disassembly of a stripped module: prints the offsets of run and
// of the next function entry the module's descriptors or exports name.
//
//   run_extent MODULE URI      ->  "START END" in hex, relative to the module

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <lv2/core/lv2.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: run_extent MODULE URI\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    Dl_info info{};
    if (!entry || !dladdr(reinterpret_cast<void*>(entry), &info)) {
        std::fprintf(stderr, "no lv2_descriptor in %s\n", argv[1]);
        return 1;
    }
    const auto offset = [&](const void* f) { return std::uintptr_t(f) - std::uintptr_t(info.dli_fbase); };

    std::uintptr_t run = 0;
    std::vector<std::uintptr_t> entries{offset(reinterpret_cast<void*>(entry))};
    for (std::uint32_t i = 0; const LV2_Descriptor* d = entry(i); ++i) {
        for (const void* f :
             {reinterpret_cast<const void*>(d->instantiate), reinterpret_cast<const void*>(d->connect_port),
              reinterpret_cast<const void*>(d->activate), reinterpret_cast<const void*>(d->run),
              reinterpret_cast<const void*>(d->deactivate), reinterpret_cast<const void*>(d->cleanup),
              reinterpret_cast<const void*>(d->extension_data)})
            if (f) entries.push_back(offset(f));
        if (std::strcmp(d->URI, argv[2]) == 0) run = offset(reinterpret_cast<const void*>(d->run));
    }
    if (!run) {
        std::fprintf(stderr, "no plugin %s in %s\n", argv[2], argv[1]);
        return 1;
    }
    std::uintptr_t end = UINTPTR_MAX;
    for (std::uintptr_t e : entries)
        if (e > run && e < end) end = e;
    std::printf("%jx %jx\n", std::uintmax_t(run), std::uintmax_t(end));
    return 0;
}
