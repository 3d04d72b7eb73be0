#!/bin/sh
# Each version of the shipped per-sample loop rounds as cmake/targets.txt
# says, read from the module's disassembly: a fused version's loop and
# short-block path take fused multiply-adds; a separate one takes none, and
# multiplies instead. Beside that, what a processor's versions must not
# use: x86-64's SSE2 version nothing beyond SSE2's encoding (whatever
# -march the build had), 32-bit ARM's VFP version no NEON, and POWER's
# versions none of AltiVec's float arithmetic, which flushes subnormals in
# Linux's default vector mode where VSX's does not.
# Usage: check_fused_loop.sh OBJDUMP MODULE MACHINE NAME:ROUNDING...
# (MACHINE as readelf names it; NAME and ROUNDING a version's, from the table)
set -u
# The mnemonics are matched with the C locale's ranges: in a Turkish one,
# [a-z] has no i (vpminsd would go uncounted).
export LC_ALL=C
objdump=$1 module=$2 machine=$3
shift 3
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
# Each instruction set's fused multiply-adds and multiplies.
case $machine in
    AArch64) fused='\bfml[as]\b|\bfn?madd\b|\bfn?msub\b' multiply='\bfmul\b' ;;
    X86-64 | "Intel 80386") fused='vfn?madd' multiply='\bmul[ps]s\b' ;;
    ARM) fused='\bvfn?m[as]\.f32\b' multiply='\bvmul\.f32\b|__aeabi_fmul' ;;
    RISC-V) fused='\bfn?m(add|sub)\.s\b' multiply='\bfmul\.s\b' ;;
    PowerPC64) fused='madd|msub' multiply='mul' ;;
    "IBM S/390") fused='\bmaebr?\b' multiply='\bmeebr?\b|vfmsb' ;;
    MIPS*) fused='\bn?m(add|sub)[f]?\.s\b' multiply='\bmul\.s\b' ;;
    *) echo "FAIL: no instruction patterns for machine $machine"; exit 1 ;;
esac
for version in "$@"; do
    name=${version%%:*} rounding=${version#*:}
    code="eq::loop_$name::"
    if [ "$rounding" = fused ]; then
        expect "fused multiply-adds in the $name version" "$(count "${code}run_block_loop(" "$fused")" -ge 20
        expect "fused multiply-adds in its short-block path" \
            "$(count "${code}(anonymous namespace)::short_block(" "$fused")" -ge 10
    else
        expect "no fused multiply-add in the $name version" "$(count "$code" "$fused")" -eq 0
        expect "multiplies in the $name version" "$(count "${code}run_block_loop(" "$multiply")" -ge 20
        case $machine in
            X86-64) expect "no AVX (VEX) instruction in the $name version" \
                "$(count "$code" '\bv[a-z0-9]+ .*%[xyz]mm')" -eq 0 ;;
            ARM) [ "$name" != vfp ] ||
                expect "no NEON arithmetic in the $name version" "$(count "$code" '\.f32[[:space:]]+[dq][0-9]')" -eq 0 ;;
        esac
    fi
done
[ "$machine" != PowerPC64 ] ||
    expect "no AltiVec float arithmetic" "$(count 'eq::' '\bv(n?m(add|sub)|add|sub)fp\b')" -eq 0
exit $status
