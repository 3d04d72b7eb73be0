/*
 * Loads an LV2 shared library and runs its first plugin through the C function table the library
 * exports. Lv2Module owns the library handle and looks up descriptors; EqInstance instantiates
 * descriptor 0, connects the controls once, activates, and connects the audio buffers anew for
 * each run. The table and its code live inside the library, so a module must outlive the instances
 * made from it.
 */
#pragma once

// Drives the built module the way an LV2 host does: dlopen, the descriptor,
// and instances whose ports point at buffers owned here.

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>

#include "three_band_eq.hpp"

namespace test {

class Lv2Module {
public:
    explicit Lv2Module(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        // RTLD_NOW resolves every function at load, so a missing one fails here with dlerror's
        // text and not in the middle of a run.
        if (!handle_) throw std::runtime_error(dlerror());
        entry_ = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle_, "lv2_descriptor"));
        if (!entry_) throw std::runtime_error("no lv2_descriptor in " + path);
    }
    ~Lv2Module() { dlclose(handle_); }
    // A copy would close the same handle twice.
    Lv2Module(const Lv2Module&) = delete;
    Lv2Module& operator=(const Lv2Module&) = delete;

    const LV2_Descriptor* descriptor(std::uint32_t index = 0) const { return entry_(index); }
    void* symbol(const char* name) const { return dlsym(handle_, name); }

private:
    void* handle_;
    LV2_Descriptor_Function entry_;
};

// One activated instance. Controls are in dB, by port index.
class EqInstance {
public:
    // Members initialise in declaration order, so d_ is set before h_ calls through it.
    explicit EqInstance(const Lv2Module& module, double sample_rate = 48000.0)
        : d_(module.descriptor()), h_(d_->instantiate(d_, sample_rate, "/nonexistent/", features_)) {
        if (!h_) throw std::runtime_error("instantiate failed");
        // The plugin keeps these addresses, so a later change to controls reaches the next run
        // without reconnecting. Copying is deleted for the same reason.
        for (std::uint32_t p = 0; p < 3; ++p) d_->connect_port(h_, p, &controls[p]);
        d_->activate(h_);
    }
    ~EqInstance() {
        d_->deactivate(h_);
        d_->cleanup(h_);
    }
    EqInstance(const EqInstance&) = delete;
    EqInstance& operator=(const EqInstance&) = delete;

    void set(float low, float mid, float high) { controls = {low, mid, high}; }

    void run(const float* in, float* out, std::uint32_t n) {
        d_->connect_port(h_, eq::PORT_IN, const_cast<float*>(in));
        d_->connect_port(h_, eq::PORT_OUT, out);
        d_->run(h_, n);
    }

    // The whole signal in blocks of `block` samples.
    std::vector<float> process(const std::vector<float>& in, std::uint32_t block = 256) {
        std::vector<float> out(in.size());
        for (std::size_t at = 0; at < in.size(); at += block) {
            // The last block may be short: 600 samples in blocks of 256 run as 256, 256 and 88. A
            // block of 0 would never advance.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, in.size() - at));
            run(in.data() + at, out.data() + at, n);
        }
        return out;
    }

    const LV2_Descriptor* descriptor() const { return d_; }
    LV2_Handle handle() const { return h_; }

    std::array<float, 3> controls{};

private:
    // LV2 ends the feature list with a null pointer, so this list offers none.
    static constexpr const LV2_Feature* features_[] = {nullptr};
    const LV2_Descriptor* d_;
    LV2_Handle h_;
};

}  // namespace test
