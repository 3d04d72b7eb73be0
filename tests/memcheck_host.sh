#!/usr/bin/env bash
# A real host run under valgrind's memcheck: lv2apply processes a short
# file with the installed bundle. Fails on any memory error and on any
# memory definitely or indirectly lost, the module's or the host's: the run
# is otherwise leak-free, so a lost block is one the module did not free.
# --keep-debuginfo names the module in stacks even after the host has
# unloaded it. Skipped (exit 77) where valgrind cannot decode the loop.
# Usage: memcheck_host.sh VALGRIND LV2APPLY EQ_PROBE LV2_PATH URI WORK_DIR
set -euo pipefail
valgrind=$1 lv2apply=$2 probe=$3 lv2_path=$4 uri=$5 work=$6
mkdir -p "$work"
"$probe" signal "$work/in.wav"
log="$work/memcheck.log"
LV2_PATH="$lv2_path" "$valgrind" --tool=memcheck --error-exitcode=3 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect --num-callers=40 \
    --keep-debuginfo=yes \
    --log-file="$log" \
    "$lv2apply" -i "$work/in.wav" -o "$work/out.wav" -c low_gain 6 -c mid_gain -9 -c high_gain 3 "$uri" || {
    # Valgrind 3.19 does not decode every instruction of every version of the
    # loop (on 32-bit ARM, the NEON version's vector fused multiply-add): the
    # run cannot be checked there, which is a skip, not a memory error.
    # (Read whole before it is searched: under pipefail a search that stops at
    # its first match could end the reader with SIGPIPE.)
    unrecognised=$(grep -A 1 'Unrecognised instruction' "$log" || true)
    if grep -q 'eq::loop_' <<<"$unrecognised"; then
        echo "skipped: valgrind does not decode the module's loop on this processor: $(grep -m 1 disInstr "$log")"
        exit 77
    fi
    cat "$log"
    echo "memcheck reported errors or lost memory (above)"
    exit 1
}
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|All heap blocks" "$log"
