#!/usr/bin/env bash
# The project's shell scripts, scripts/ and tests/*.sh, pass shellcheck;
# the files they source are followed from the scripts that source them.
# Usage: check_scripts.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v shellcheck >/dev/null || { echo "FAIL: no shellcheck (scripts/test installs Debian's shellcheck)"; exit 1; }
mapfile -t files < <(grep -lE '^(#!/usr/bin/env bash|#!/bin/(ba)?sh|# shellcheck shell=)' scripts/* tests/*.sh)
shellcheck -x "${files[@]}"
echo "ok: shellcheck finds nothing in ${#files[@]} scripts"
