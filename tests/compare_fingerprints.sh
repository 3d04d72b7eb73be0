#!/bin/sh
# This build's fingerprints against another architecture's build of the
# same code, each run as this machine runs it (natively or under an
# emulator): bit for bit at every setting of the grid, where both take the
# loop with fused multiply-adds. Each prints first the loop it takes; where
# the reference's processor has no FMA (so it takes its baseline loop), the
# comparison is skipped (exit 77).
# Usage: compare_fingerprints.sh "THIS COMMAND" REFERENCE_COMMAND_FILE WORK_DIR
set -u
this=$1 reference=$(cat "$2") work=$3
mkdir -p "$work"
$this >"$work/this.txt" || { echo "FAIL: $this"; exit 1; }
$reference >"$work/reference.txt" || { echo "FAIL: $reference"; exit 1; }
if [ "$(head -n 1 "$work/reference.txt")" != "$(head -n 1 "$work/this.txt")" ]; then
    echo "skipped: the reference build takes its baseline loop on this processor (no FMA): its output is not the fused loop's"
    exit 77
fi
lines=$(wc -l <"$work/reference.txt")
if [ "$lines" -le 1 ] || [ "$(wc -l <"$work/this.txt")" -ne "$lines" ]; then
    echo "FAIL: different numbers of settings"
    exit 1
fi
if ! cmp -s "$work/this.txt" "$work/reference.txt"; then
    differing=$(diff "$work/this.txt" "$work/reference.txt" | grep -c '^<')
    echo "FAIL: $differing of $((lines - 1)) settings differ, the first (control, dB, hash; this build, then the reference):"
    diff "$work/this.txt" "$work/reference.txt" | head -n 8
    exit 1
fi
echo "ok: $((lines - 1)) settings bit-identical"
