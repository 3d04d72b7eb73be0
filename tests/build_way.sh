#!/usr/bin/env bash
# The module built as a distribution or a user builds it (the compiler and
# flags in the environment: CXX, CXXFLAGS, LDFLAGS; a build type or a
# toolchain file among the CMake arguments), against a Release build of the
# same code for the same architecture, with the tests SUITE names, built
# first:
#   signal_path  the module, the fingerprint program, the signal path's
#                tests and the demo's probe; the tests labelled signal_path
#                (the signal path's tests, the module's ELF and its fused
#                loops, its fingerprints against the reference's, bit for
#                bit, the probe's loop version on emulated processors)
#   this_cpu     as signal_path, but none of its runs on other, emulated
#                processors: for a build for this machine's processor alone
#                (-march=native), whose code they cannot run
#   module       those of signal_path and the module's tests: the labels
#                signal_path and module
#   all          everything: the whole suite, hosts included
# Then each version of the loop's instructions per sample, read from both
# modules' disassembly (bench/loop_cycles.py), must be within TOLERANCE of
# the reference's. A compiler named in CXX must be the one CMake took.
# Usage: build_way.sh BUILD_DIR REFERENCE_BUILD TOLERANCE SUITE [CMAKE_ARGUMENT...]
set -euo pipefail
build=$1 reference=$(realpath "$2") tolerance=$3 suite=$4
shift 4
case $suite in
    signal_path) targets=(--target eq_module fingerprint dsp_tests eq_probe) labels=(-L '^signal_path$') ;;
    this_cpu) targets=(--target eq_module fingerprint dsp_tests) labels=(-L '^signal_path$' -E '_on_|_baseline_') ;;
    module)
        targets=(--target eq_module fingerprint dsp_tests eq_probe module_tests load_time_fp_test)
        labels=(-L '^(signal_path|module)$')
        ;;
    all) targets=() labels=() ;;
    *) echo "build_way.sh: no suite named $suite (signal_path, this_cpu, module or all)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
mkdir -p "$(dirname "$build")"
# The flags from the environment, as at a first configuration: CMake reads
# CXXFLAGS and LDFLAGS only into a new cache.
rm -f "$build/CMakeCache.txt"
cmake -S . -B "$build" -DEQ_REFERENCE_BUILD="$reference" "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" "${targets[@]}" >"$build.build.log" 2>&1 ||
    { tail -n 40 "$build.build.log"; exit 1; }
ctest --test-dir "$build" "${labels[@]}" -j "$(nproc)" --output-on-failure >"$build.ctest.log" 2>&1 ||
    { grep -v '^ *[0-9]*/[0-9]* Test *#[0-9]*: .* Passed' "$build.ctest.log" | tail -n 40; exit 1; }
summary=$(grep -E 'tests passed' "$build.ctest.log")
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
if [ -n "${CXX:-}" ] && [ "$(realpath "$(command -v "$compiler")")" != "$(realpath "$(command -v "$CXX")")" ]; then
    echo "FAIL: $build: built with $compiler, not with the CXX named, $CXX"
    exit 1
fi

# Each loop as GNU binutils disassemble it (for any compiler): the machine's
# own objdump, or the target's where it is another.
if grep -q 'CMAKE_SYSTEM_PROCESSOR "aarch64"' "$build"/CMakeFiles/*/CMakeSystem.cmake; then
    arch=aarch64 versions=neon
elif grep -q 'CMAKE_SYSTEM_PROCESSOR "arm' "$build"/CMakeFiles/*/CMakeSystem.cmake; then  # arm, or armv7l natively
    arch=arm versions="neon neon_separate vfp"
else
    arch=x86_64 versions="fma sse2"
fi
objdump=objdump
[ "$(uname -m)" = "$arch" ] || objdump=$arch-linux-gnu-objdump
[ "$arch" != arm ] || objdump=arm-linux-gnueabihf-objdump
counts=""
for version in $versions; do
    per_sample() {
        bench/loop_cycles.py --arch "$arch" --objdump "$objdump" --module "$1/trevik_3_band_eq.so" \
            --function "loop_$version::run_block_loop"
    }
    ours=$(per_sample "$build") theirs=$(per_sample "$reference")
    counts+=" $version $ours (Release $theirs)"
    awk -v a="$ours" -v b="$theirs" -v t="$tolerance" 'BEGIN { exit !(a - b <= t) }' ||
        { echo "FAIL: $build: the $version loop takes $ours instructions a sample, the Release build's $theirs"; exit 1; }
done
echo "ok: $build ($(basename "$compiler")): $summary; instructions per sample:$counts"
