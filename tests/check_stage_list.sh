#!/usr/bin/env bash
# docs/testing.md lists scripts/test's stages as scripts/test --list does:
# its section "## Stages" has an item "- `NAME`: what it runs" per stage
# (wrapped onto indented lines or not), the same stages in the same order,
# each said the same.
# Usage: check_stage_list.sh SOURCE_DIR
set -euo pipefail
cd "$1"
listed=$(scripts/test --list)
# Each item of the section as --list prints a stage; an item of another
# form as itself, which then differs.
documented=$(awk '
    function item_done() { if (item != "") print item; item = "" }
    /^## / { item_done(); inside = ($0 == "## Stages"); next }
    !inside { next }
    /^- / {
        item_done()
        item = $0
        if (match(item, /^- `[^`]+`: /)) item = substr(item, 4, RLENGTH - 6) "  " substr(item, RLENGTH + 1)
        next
    }
    /^[ \t]+[^ \t]/ && item != "" { sub(/^[ \t]+/, ""); item = item " " $0; next }
    { item_done() }
    END { item_done() }' docs/testing.md)
if [ "$documented" != "$listed" ]; then
    printf 'FAIL: the stages in docs/testing.md (## Stages) are not those of scripts/test --list.\n'
    printf 'docs/testing.md, as --list would print them:\n%s\nscripts/test --list:\n%s\n' "$documented" "$listed"
    exit 1
fi
echo "ok: docs/testing.md lists the $(grep -c . <<<"$listed") stages of scripts/test --list"
