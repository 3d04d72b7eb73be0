#!/usr/bin/env bash
# The README's install for one user, run as a user without root in a fresh
# HOME: configured, built and installed from a copy of the source, it puts
# the bundle in ~/.lv2 and the PipeWire set-ups in
# ~/.local/share/trevik_3_band_eq/pipewire, and installs nothing outside
# HOME (every file in CMake's install manifest is inside it); lilv's lv2ls
# and lv2info, on their default path, find the plugin in ~/.lv2. Its
# uninstall target then removes every file and every folder the install
# made (~/.lv2, ~/.local), leaving HOME as it was, and lv2ls with nothing
# to list and no error to print. Run as
# root, it drops to uid and gid 65534 (nobody) with setpriv; it skips
# (exit 77) only where privileges cannot be dropped.
# Usage: user_install.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$(realpath "$1")
# The HOME a killed run left, named in its work folder.
left=$(cat "$2/home" 2>/dev/null || true)
case $left in /tmp/trevik-user-install.??????) rm -rf "$left" ;; esac
rm -rf "$2" && mkdir -p "$2"
work=$(realpath "$2")
# HOME under /tmp, which any user can reach (a build folder may not be).
home=$(mktemp -d /tmp/trevik-user-install.XXXXXX)
trap 'rm -rf "$home"' EXIT
echo "$home" >"$work/home"
mkdir "$home/src"
uri=http://trevik.audio/lv2/trevik_3_band_eq bundle=trevik_3_band_eq.lv2

as_user=(env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8)
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups "${as_user[@]}")
    { "${as_user[@]}" true && chown 65534:65534 "$home"; } 2>"$work/why" ||
        { echo "skipped: cannot drop privileges to uid 65534: $(head -n 1 "$work/why")"; exit 77; }
fi
# A copy (tests/copy_source.sh), as the source may sit where that user may
# not read (root's home).
"$(dirname "$0")/copy_source.sh" "$source" "$home/src"
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$home"
echo "as $("${as_user[@]}" id -un 2>/dev/null || "${as_user[@]}" id -u), HOME=$home"

# HOME as the user had it, but for the source and the build folder.
home_listing() { find "$home" -path "$home/src" -prune -o -path "$home/build-user" -prune -o -print | LC_ALL=C sort; }
before=$(home_listing)

# shellcheck disable=SC2016  # expanded by the user's shell, in HOME
"${as_user[@]}" bash -euo pipefail -c '
cd ~
cmake -S src -B build-user -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$HOME/.local" -DEQ_LV2_DIR="$HOME/.lv2" >/dev/null
cmake --build build-user -j "$(nproc)" >/dev/null
cmake --install build-user' >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: the install"; exit 1; }

outside=$(grep -v "^$home/" "$home/build-user/install_manifest.txt" || true)
[ -z "$outside" ] || { echo "FAIL: installed outside HOME:"; echo "$outside"; exit 1; }
for file in .lv2/$bundle/{manifest.ttl,trevik_3_band_eq.ttl,trevik_3_band_eq.so,presets/flat.ttl} \
    .local/share/trevik_3_band_eq/pipewire/trevik_3_band_eq-{stereo,mono}.conf; do
    [ -f "$home/$file" ] || { echo "FAIL: not installed: ~/$file"; exit 1; }
done
installed=$(grep -c . "$home/build-user/install_manifest.txt")
echo "ok: $installed files installed, all inside HOME"

listed=$("${as_user[@]}" lv2ls)
grep -qx "$uri" <<<"$listed" || { echo "FAIL: lv2ls does not list $uri:"; echo "$listed"; exit 1; }
# Read whole, then searched: a search that stopped at its match would end
# lv2info with SIGPIPE, which pipefail counts as a failure.
info=$("${as_user[@]}" lv2info "$uri")
found=$(awk '/Bundle:/ { print $2; exit }' <<<"$info")
[ "$found" = "file://$home/.lv2/$bundle/" ] || { echo "FAIL: lv2info finds the plugin in $found"; exit 1; }
echo "ok: lv2ls lists the plugin, lv2info finds it in ~/.lv2/$bundle"

"${as_user[@]}" bash -euo pipefail -c 'cd ~ && cmake --build build-user --target uninstall' >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; echo "FAIL: the uninstall target"; exit 1; }
left=$(diff <(echo "$before") <(home_listing) | sed -n 's/^> //p')
[ -z "$left" ] || { echo "FAIL: left behind by the uninstall target:"; echo "$left"; exit 1; }
listed=$("${as_user[@]}" lv2ls 2>"$work/lv2ls.err")
if grep -qx "$uri" <<<"$listed" || [ -s "$work/lv2ls.err" ]; then
    echo "FAIL: after the uninstall target lv2ls lists:"; echo "$listed"; cat "$work/lv2ls.err"; exit 1
fi
echo "ok: the uninstall target removed all $installed files and the folders the install made: HOME is as before"
