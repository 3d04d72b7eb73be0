#!/bin/sh
# This build's fingerprints against another architecture's build of the
# same code, on its own machine: bit for bit at every setting of the grid,
# where both fuse the same multiply-adds (the reference machine has FMA, or
# the comparison is skipped).
# Usage: compare_fingerprints.sh "THIS COMMAND" "REFERENCE COMMAND" WORK_DIR
set -u
this=$1 reference=$2 work=$3
if ! grep -qw fma /proc/cpuinfo || ! grep -qw avx /proc/cpuinfo; then
    echo "skipped: this machine lacks FMA, so the reference build takes its SSE2 loop"
    exit 0
fi
mkdir -p "$work"
$this >"$work/this.txt" || { echo "FAIL: $this"; exit 1; }
$reference >"$work/reference.txt" || { echo "FAIL: $reference"; exit 1; }
lines=$(wc -l <"$work/reference.txt")
[ "$lines" -gt 0 ] && [ "$(wc -l <"$work/this.txt")" -eq "$lines" ] || { echo "FAIL: different numbers of settings"; exit 1; }
if ! cmp -s "$work/this.txt" "$work/reference.txt"; then
    differing=$(diff "$work/this.txt" "$work/reference.txt" | grep -c '^<')
    echo "FAIL: $differing of $lines settings differ, the first (control, dB, hash; this build, then the reference):"
    diff "$work/this.txt" "$work/reference.txt" | head -n 8
    exit 1
fi
echo "ok: $lines settings bit-identical"
