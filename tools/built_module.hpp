#pragma once

#include "lv2_module.hpp"

namespace test {

// The module this build made, loaded once per test process.
inline const Lv2Module& built_module() {
    static const Lv2Module loaded(EQ_MODULE_PATH);
    return loaded;
}

}  // namespace test
