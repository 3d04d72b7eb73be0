#!/bin/sh
# The installed Turtle against the LV2 schemas, with Debian's lv2_validate
# (sord_validate). Any error or warning fails.
# Usage: validate_bundle.sh BUNDLE_DIR
set -u
report=$(find "$1" -name '*.ttl' -exec lv2_validate {} + 2>&1)
status=$?
printf '%s\n' "$report"
[ $status -eq 0 ] || exit 1
printf '%s\n' "$report" | grep -q -E '^(error|warning)' && exit 1
printf '%s\n' "$report" | grep -q '^Found 0 errors'
