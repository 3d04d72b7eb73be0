#!/usr/bin/env bash
# docs/testing.md lists scripts/test's stages as scripts/test --list does:
# its section "## Stages" has an item "- `NAME`: what it runs" per stage,
# the same stages in the same order.
# Usage: check_stage_list.sh SOURCE_DIR
set -euo pipefail
cd "$1"
listed=$(bash scripts/test --list | awk -F '  ' '{ print $1 }')
# The name of each item of the section.
documented=$(awk '
    /^## / { inside = ($0 == "## Stages"); next }
    inside && /^- `[^`]+`: / { match($0, /`[^`]+`/); print substr($0, RSTART + 1, RLENGTH - 2) }' docs/testing.md)
if [ "$documented" != "$listed" ]; then
    printf 'FAIL: the stages in docs/testing.md (## Stages) are not those of scripts/test --list.\n'
    printf 'docs/testing.md:\n%s\nscripts/test --list:\n%s\n' "$documented" "$listed"
    exit 1
fi
echo "ok: docs/testing.md lists the $(grep -c . <<<"$listed") stages of scripts/test --list"
