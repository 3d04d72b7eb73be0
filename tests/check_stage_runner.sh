#!/usr/bin/env bash
# scripts/stages.sh, which runs scripts/test's stages, on a table of
# stand-in stages: a stage whose suite fails fails the run, with its exit
# status in the results, stops at its first failing command and does not
# stop the stages after it; a stage skipped says why, and a stage whose
# tool does not run fails where every tool must run; the stages named run
# in the table's order, whatever order they are named in; a name not in
# the table fails at once, with the list, and runs nothing.
# Usage: check_stage_runner.sh SOURCE_DIR
set -uo pipefail  # no -e here: each run's status is read, and stages.sh sets it in the run itself
cd "$1"
. scripts/stages.sh

# shellcheck disable=SC2034  # STAGES and MISSING_TOOL_FAILS are read by scripts/stages.sh
STAGES=(
    "fails  a stage whose suite fails"
    "passes  a stage whose suite passes"
    "skips  a stage that cannot run here"
    "lacks  a stage whose tool does not run here"
)
failing_suite() {
    echo "1 test of 2 failed"
    (exit 3)
    echo "went on after its suite failed"
}
stage_fails() { stage "the failing suite" failing_suite; }
stage_passes() { stage "the passing suite" echo "2 tests of 2 passed"; }
stage_skips() { skip_stage "the missing suite" "no such machine here"; }
stage_lacks() { skip_for_missing "the emulated suite" "qemu-none does not run here"; }

status=0
check() {  # WHAT STATUS OUTPUT NAME...: a run as scripts/test makes it, the seconds as N
    local what=$1 want_status=$2 want=$3 got got_status
    shift 3
    got=$(exec 2>&1; set -e; check_stages "$@"; run_stages "$@")
    got_status=$?
    got=$(awk '{gsub(/[0-9]+ s\)/, "N s)"); print}' <<<"$got")
    if [ "$got_status" -ne "$want_status" ] || [ "$got" != "$want" ]; then
        printf 'FAIL: %s: exit status %s, not %s; it printed:\n%s\nnot:\n%s\n' \
            "$what" "$got_status" "$want_status" "$got" "$want"
        status=1
    fi
}

check "every stage, with no name" 1 "=== the failing suite
1 test of 2 failed
=== the passing suite
2 tests of 2 passed
skipped: the missing suite (no such machine here)
skipped: the emulated suite (qemu-none does not run here)
=== results
FAILED: the failing suite (exit status 3, N s)
passed: the passing suite (N s)
skipped: the missing suite (no such machine here)
skipped: the emulated suite (qemu-none does not run here)
stages: 1 passed, 1 failed, 2 skipped"

check "the failing stage alone" 1 "=== the failing suite
1 test of 2 failed
=== results
FAILED: the failing suite (exit status 3, N s)
stages: 0 passed, 1 failed, 0 skipped" fails

check "two stages named out of order" 0 "=== the passing suite
2 tests of 2 passed
skipped: the missing suite (no such machine here)
=== results
passed: the passing suite (N s)
skipped: the missing suite (no such machine here)
stages: 1 passed, 0 failed, 1 skipped" skips passes

check "a stage without its tool, elsewhere" 0 "skipped: the emulated suite (qemu-none does not run here)
=== results
skipped: the emulated suite (qemu-none does not run here)
stages: 0 passed, 0 failed, 1 skipped" lacks

# shellcheck disable=SC2034
MISSING_TOOL_FAILS="every tool runs on this machine"
check "a stage without its tool, where every tool must run" 1 "FAILED: the emulated suite (qemu-none does not run here; every tool runs on this machine)
=== results
FAILED: the emulated suite (qemu-none does not run here; every tool runs on this machine)
stages: 0 passed, 1 failed, 0 skipped" lacks
unset MISSING_TOOL_FAILS

check "a name not in the table" 2 "no stage named 'nosuch'; the stages are:
fails  a stage whose suite fails
passes  a stage whose suite passes
skips  a stage that cannot run here
lacks  a stage whose tool does not run here" passes nosuch

[ $status -ne 0 ] || echo "ok: failed, passed, skipped and unknown stages run and counted as they should"
[ $status -eq 0 ]
