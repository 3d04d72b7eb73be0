#!/bin/sh
# This build's fingerprints against another build of the same code (another
# architecture's, or one with other flags), each run as this machine runs
# it (natively or under an emulator), or both under RUNNER (an emulated
# processor): bit for bit at every setting of the grid, where both take the
# same loop. Each prints first the loop it takes; where the reference takes
# its baseline loop and this build does not (its processor has no FMA), the
# comparison is skipped (exit 77).
# Usage: compare_fingerprints.sh "THIS COMMAND" REFERENCE_COMMAND_FILE WORK_DIR [RUNNER]
set -u
runner=${4:-}
this="$runner $1" reference="$runner $(cat "$2")" work=$3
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
