#!/bin/sh
# This build's fingerprints against another build of the same code (another
# architecture's, or one with other flags), each run as this machine runs
# it (natively or under an emulator), or both under RUNNER (an emulated
# processor): bit for bit at every setting of the grid, where both take the
# same loop. Each prints first the loop it takes. Where this build takes
# its baseline loop, the reference build's baseline command is the
# reference when it has one (REFERENCE_COMMAND_FILE_baseline: x86-64's SSE2
# version, under qemu); where the two still take different loops, the
# comparison is skipped (exit 77).
# Usage: compare_fingerprints.sh "THIS COMMAND" REFERENCE_COMMAND_FILE WORK_DIR [RUNNER]
set -u
runner=${4:-}
this="$runner $1" work=$3
mkdir -p "$work"
$this >"$work/this.txt" || { echo "FAIL: $this"; exit 1; }
reference_file=$2
[ -z "$runner" ] && [ "$(head -n 1 "$work/this.txt")" = "loop baseline" ] && [ -f "${2}_baseline" ] &&
    reference_file=${2}_baseline
reference="$runner $(cat "$reference_file")"
$reference >"$work/reference.txt" || { echo "FAIL: $reference"; exit 1; }
if [ "$(head -n 1 "$work/reference.txt")" != "$(head -n 1 "$work/this.txt")" ]; then
    echo "skipped: the reference build takes its $(head -n 1 "$work/reference.txt" | cut -d' ' -f2) loop here, this build its $(head -n 1 "$work/this.txt" | cut -d' ' -f2) one"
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
echo "ok: $((lines - 1)) settings bit-identical ($(head -n 1 "$work/this.txt"))"
