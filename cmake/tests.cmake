# The demo's tool, the tests, the fuzzer and the benchmarks.

# The demo's signal generator and meter, and its report of the loop's
# version, from the signal path the module is linked from.
add_executable(eq_probe tools/eq_probe.cpp)
target_include_directories(eq_probe PRIVATE tools "${EQ_GENERATED_DIR}")
target_link_libraries(eq_probe PRIVATE eq_dsp)

# A library that some tests and benchmarks need, found with pkg-config when
# it is installed: <prefix>_FOUND, and the target PkgConfig::<prefix>.
macro(eq_optional_package prefix module)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    endif()
endmacro()

include(CTest)
if(BUILD_TESTING)
    add_subdirectory(tests)
else()
    # A build for installing makes the module alone; the demo and the
    # benchmark scripts name the tools they need.
    set_target_properties(eq_probe PROPERTIES EXCLUDE_FROM_ALL ON)
    set(EQ_BENCH_EXCLUDE EXCLUDE_FROM_ALL)
endif()

if(EQ_FUZZ)
    add_subdirectory(tests/fuzz)
endif()

add_subdirectory(bench ${EQ_BENCH_EXCLUDE})
