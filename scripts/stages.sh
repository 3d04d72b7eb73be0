# shellcheck shell=bash
# Sourced by scripts/test: its stages run by name. The script sets STAGES,
# a line per stage in run order, its name, two spaces and what it runs (as
# --list prints it), and defines for each a function stage_NAME (a - in the
# name as _) that runs it with stage, or says with skip_stage why it cannot
# run here. A stage that fails does not stop the ones after it; the run
# ends with a line per stage that ran and the count of each, and fails if
# any stage failed.

passed=0 failed=0 skipped=0 results=()

list_stages() {
    printf '%s\n' "${STAGES[@]}"
}

# named NAME WORD...: whether NAME is one of the words.
named() {
    local name=$1 word
    shift
    for word in "$@"; do
        [ "$word" != "$name" ] || return 0
    done
    return 1
}

# check_stages NAME...: fails, with the list, unless each is a stage's name.
check_stages() {
    local name
    for name in "$@"; do
        named "$name" "${STAGES[@]%%  *}" && continue
        {
            echo "no stage named '$name'; the stages are:"
            list_stages
        } >&2
        return 2
    done
}

# Each stage runs in a subshell of its own that stops at its first failing
# command, as the script would; the next stage then runs.
stage() {  # NAME COMMAND...: runs a stage
    local name=$1 status start=$SECONDS
    shift
    echo "=== $name"
    set +e
    (set -e; "$@")
    status=$?
    set -e
    if [ $status -eq 0 ]; then
        passed=$((passed + 1))
        results+=("passed: $name ($((SECONDS - start)) s)")
    else
        failed=$((failed + 1))
        results+=("FAILED: $name (exit status $status, $((SECONDS - start)) s)")
    fi
}
skip_stage() {  # NAME WHY
    echo "skipped: $1 ($2)"
    skipped=$((skipped + 1))
    results+=("skipped: $1 ($2)")
}
# skip_for_missing NAME WHY: a stage that cannot run for a tool this
# machine lacks or cannot run; skipped, or failed where MISSING_TOOL_FAILS
# says why every tool must run here.
skip_for_missing() {
    if [ -z "${MISSING_TOOL_FAILS:-}" ]; then
        skip_stage "$1" "$2"
        return
    fi
    echo "FAILED: $1 ($2; $MISSING_TOOL_FAILS)"
    failed=$((failed + 1))
    results+=("FAILED: $1 ($2; $MISSING_TOOL_FAILS)")
}

# run_stages [NAME...]: the stages named (check_stages has checked them), or
# with no name every stage, in run order; then the results.
run_stages() {
    local name
    for name in "${STAGES[@]%%  *}"; do
        if [ $# -eq 0 ] || named "$name" "$@"; then
            "stage_${name//-/_}"
        fi
    done
    echo "=== results"
    [ ${#results[@]} -eq 0 ] || printf '%s\n' "${results[@]}"
    echo "stages: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
}
