#!/usr/bin/env bash
# A real host run under valgrind's memcheck: lv2apply processes a short
# file with the installed bundle. Fails on any memory error, and on any
# leak whose allocation stack passes through the module (the host's own
# are not this project's). --keep-debuginfo names the module in stacks
# even after the host has unloaded it.
# Usage: memcheck_host.sh VALGRIND LV2APPLY EQ_PROBE LV2_PATH URI WORK_DIR MODULE_FILE
set -euo pipefail
valgrind=$1 lv2apply=$2 probe=$3 lv2_path=$4 uri=$5 work=$6 module=$7
mkdir -p "$work"
"$probe" signal "$work/in.wav"
log="$work/memcheck.log"
LV2_PATH="$lv2_path" "$valgrind" --tool=memcheck --error-exitcode=3 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=none --num-callers=40 \
    --keep-debuginfo=yes \
    --log-file="$log" \
    "$lv2apply" -i "$work/in.wav" -o "$work/out.wav" -c low_gain 6 -c mid_gain -9 -c high_gain 3 "$uri" ||
    { cat "$log"; echo "memcheck reported errors (above)"; exit 1; }
# Each loss record is a block of lines starting at "... are ... lost in loss record".
if awk -v module="$module" '
    /lost in loss record/ { record = 1; text = "" }
    record { text = text $0 "\n" }
    record && /^==[0-9]+== $/ { if (index(text, module)) { printf "%s", text; found = 1 } record = 0 }
    END { exit found ? 0 : 1 }' "$log"; then
    echo "memcheck found leaks through $module (above)"
    exit 1
fi
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" "$log"
