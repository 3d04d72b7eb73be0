#!/bin/sh
# The shipped per-sample loops are fused where the README says they are,
# read from the module's disassembly: on AArch64 the loop and the short-block
# path take fused multiply-adds (fmla, fmadd); on x86-64 the FMA version
# does (vfmadd), and the SSE2 version, for processors without FMA, does not,
# nor any instruction beyond SSE2's encoding (whatever -march the build had);
# on 32-bit ARM the NEON version does (vfma), and the VFP version neither
# fuses nor uses NEON; on RISC-V, POWER and s390x the one version fuses
# (on POWER with VSX's instructions, none of AltiVec's); on 32-bit x86
# (SSE2) it does not.
# Usage: check_fused_loop.sh OBJDUMP MODULE MACHINE (readelf's name:
# AArch64, X86-64, ARM, RISC-V, PowerPC64, IBM S/390, Intel 80386)
set -u
objdump=$1 module=$2 machine=$3
listing=$("$objdump" -d -C --no-show-raw-insn "$module")
status=0
# The instructions of each function whose name contains $1.
functions() {
    printf '%s\n' "$listing" | awk -v name="$1" '
        /^[0-9a-f]+ <.*>:$/ { on = index($0, name) > 0; next }
        on && NF { print }'
}
count() { functions "$1" | grep -c -E "$2"; }
expect() {  # what, count, comparison
    if test "$2" "$3" "$4"; then echo "ok: $1 ($2)"; else echo "FAIL: $1 ($2)"; status=1; fi
}
case $machine in
    AArch64)
        expect "fused multiply-adds in the AArch64 loop" "$(count 'eq::fused::run_block_loop(' '\bfml[as]\b|\bfmadd\b|\bfmsub\b')" -ge 20
        expect "fused multiply-adds in its short-block path" "$(count 'eq::fused::(anonymous namespace)::short_block(' '\bfml[as]\b|\bfmadd\b')" -ge 10
        ;;
    X86-64)
        expect "fused multiply-adds in the FMA version" "$(count 'eq::fused::run_block_loop(' 'vfn?madd')" -ge 20
        expect "fused multiply-adds in its short-block path" "$(count 'eq::fused::(anonymous namespace)::short_block(' 'vfn?madd')" -ge 10
        expect "no fused multiply-add in the SSE2 version" "$(count 'eq::baseline::' 'vfn?madd')" -eq 0
        expect "no AVX (VEX) instruction in the SSE2 version" "$(count 'eq::baseline::' '\bv[a-z0-9]+ .*%[xyz]mm')" -eq 0
        expect "multiplies in the SSE2 version" "$(count 'eq::baseline::run_block_loop(' '\bmul[ps]s\b')" -ge 20
        ;;
    ARM)
        expect "fused multiply-adds in the NEON version" "$(count 'eq::fused::run_block_loop(' '\bvfm[as]\.f32\b')" -ge 20
        expect "fused multiply-adds in its short-block path" "$(count 'eq::fused::(anonymous namespace)::short_block(' '\bvfm[as]\.f32\b')" -ge 10
        expect "no fused multiply-add in the VFP version" "$(count 'eq::baseline::' '\bvfn?m[as]\.')" -eq 0
        expect "no NEON arithmetic in the VFP version" "$(count 'eq::baseline::' '\.f32[[:space:]]+[dq][0-9]')" -eq 0
        expect "multiplies in the VFP version" "$(count 'eq::baseline::run_block_loop(' '\bvmul\.f32\b')" -ge 20
        ;;
    RISC-V | PowerPC64 | "IBM S/390")
        # fmadd.s and its negated forms; VSX's and the scalar unit's; maeb(r)
        fused='\bfn?m(add|sub)\.s\b|madd|\bmaebr?\b'
        expect "fused multiply-adds in the loop" "$(count 'eq::fused::run_block_loop(' "$fused")" -ge 20
        expect "fused multiply-adds in its short-block path" "$(count 'eq::fused::(anonymous namespace)::short_block(' "$fused")" -ge 10
        # AltiVec's float arithmetic flushes subnormals in Linux's default
        # vector mode, where VSX's does not.
        [ "$machine" != PowerPC64 ] ||
            expect "no AltiVec float arithmetic" "$(count 'eq::' '\bv(n?m(add|sub)|add|sub)fp\b')" -eq 0
        ;;
    "Intel 80386")
        expect "no fused multiply-add in the SSE2 version" "$(count 'eq::baseline::' 'vfn?madd')" -eq 0
        expect "SSE multiplies in the SSE2 version" "$(count 'eq::baseline::run_block_loop(' '\bmul[ps]s\b')" -ge 20
        ;;
    *) echo "FAIL: unknown machine $machine"; status=1 ;;
esac
exit $status
