#pragma once

// A host the machine lacks: in a packager's build, which has only the
// build dependencies, its tests are skipped with the reason; where every
// host must run (scripts/test sets EQ_REQUIRE_HOSTS=1), they fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace test {

inline bool hosts_required() {
    const char* required = std::getenv("EQ_REQUIRE_HOSTS");
    return required && std::string_view(required) == "1";
}

}  // namespace test

// Ends the running test (a fixture's SetUp, or the test itself) with `why`.
#define EQ_MISSING_HOST(why)                                                    \
    do {                                                                        \
        if (test::hosts_required()) {                                           \
            FAIL() << why << " (every host must run here: EQ_REQUIRE_HOSTS=1)"; \
        } else {                                                                \
            GTEST_SKIP() << why;                                                \
        }                                                                       \
    } while (false)
