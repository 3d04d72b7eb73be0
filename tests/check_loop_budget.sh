#!/bin/sh
# The shipped per-sample loop costs no more instructions per sample than
# its budget, per version, read from the module's disassembly as
# scripts/bench-cores reads it: a change that makes the compiler copy
# registers or spill inside the loop fails here, not months later in a
# benchmark. Each budget is the count when it was set, plus one; lower it
# when the loop gets cheaper.
# Usage: check_loop_budget.sh LOOP_CYCLES OBJDUMP MODULE MACHINE (AArch64, X86-64 or ARM)
set -u
loop_cycles=$1 objdump=$2 module=$3 machine=$4
status=0
check() {  # what, arch, function, budget
    count=$(python3 "$loop_cycles" --arch "$2" --objdump "$objdump" --module "$module" --function "$3") || {
        echo "FAIL: $1: no loop read"; status=1; return; }
    if awk -v c="$count" -v b="$4" 'BEGIN { exit !(c <= b) }'; then
        echo "ok: $1: $count instructions per sample (budget $4)"
    else
        echo "FAIL: $1: $count instructions per sample, over its budget of $4"; status=1
    fi
}
case $machine in
    AArch64)
        check "AArch64 loop" aarch64 'fused::run_block_loop' 19.6
        ;;
    X86-64)
        check "FMA version" x86_64 'fused::run_block_loop' 23.0
        check "SSE2 version" x86_64 'baseline::run_block_loop' 40.8
        ;;
    ARM)
        check "NEON version" arm 'fused::run_block_loop' 34.7
        check "VFP version" arm 'baseline::run_block_loop' 86.1
        ;;
    *) echo "FAIL: unknown machine $machine"; status=1 ;;
esac
exit $status
