#!/bin/sh
# The shipped per-sample loop costs no more instructions per sample than
# its budget in cmake/targets.txt, per version, read from the module's
# disassembly as scripts/bench-cores reads it: a change that makes the
# compiler copy registers or spill inside the loop fails here, not months
# later in a benchmark. Each budget is the count when it was set, plus one;
# lower it when the loop gets cheaper.
# Usage: check_loop_budget.sh LOOP_CYCLES OBJDUMP MODULE MACHINE NAME:BUDGET...
# (MACHINE as readelf names it: AArch64, X86-64 or ARM)
set -u
loop_cycles=$1 objdump=$2 module=$3 machine=$4
shift 4
case $machine in
    AArch64) arch=aarch64 ;;
    X86-64) arch=x86_64 ;;
    ARM) arch=arm ;;
    *) echo "FAIL: no reader of $machine loops"; exit 1 ;;
esac
status=0
for version in "$@"; do
    name=${version%%:*} budget=${version#*:}
    count=$(python3 "$loop_cycles" --arch "$arch" --objdump "$objdump" --module "$module" \
        --function "loop_$name::run_block_loop") || { echo "FAIL: $name version: no loop read"; status=1; continue; }
    if awk -v c="$count" -v b="$budget" 'BEGIN { exit !(c <= b) }'; then
        echo "ok: $name version: $count instructions per sample (budget $budget)"
    else
        echo "FAIL: $name version: $count instructions per sample, over its budget of $budget"; status=1
    fi
done
exit $status
