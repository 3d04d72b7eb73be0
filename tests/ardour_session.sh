#!/bin/sh
# Ardour 7 on the installed bundle, headless (tests/ardour/session.lua): the
# preset Telephone band (-24, +6, -24 dB) loaded, the high gain then set to
# -12 dB, and the three controls as the saved session gives them back.
# Beside the bundle, LV2's own specification bundles from /usr/lib/lv2, but
# no other plugin.
# Usage: ardour_session.sh LV2_DIR WORK_DIR
set -u
lv2_dir=$1 work=$2
command -v ardour7-lua >/dev/null ||
    exec "$(dirname "$0")/missing_host.sh" "no ardour7-lua (Debian's ardour)"
rm -rf "$work" && mkdir -p "$work/specifications"
for manifest in /usr/lib/lv2/*/manifest.ttl; do
    grep -q Specification "$manifest" && ln -s "$(dirname "$manifest")" "$work/specifications/"
done
lv2_path=$lv2_dir:$work/specifications
script=$(realpath "$(dirname "$0")/ardour/session.lua")
out=$(cd "$work" && LV2_PATH="$lv2_path" HOME="$work" timeout 120 ardour7-lua "$script" \
      "$work/session" 2>&1)
result=$(printf '%s\n' "$out" | grep -E '^(ok|FAIL)' | tail -n 1)
echo "${result:-no result}"
if [ "$result" != "ok -24.00000 6.00000 -12.00000" ]; then
    printf '%s\n' "$out" | tail -n 20
    exit 1
fi
