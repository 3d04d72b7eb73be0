#!/usr/bin/env bash
# Where a plain `cmake --install` puts the plugin, for each library layout
# (a build folder of its own each, the module alone built): the bundle in
# the LV2 folder the platform's hosts look in, the PipeWire set-ups in
# share, and nothing else (the Debian-format copyright and changelog are
# the Debian package's alone); installed with umask 002, its folders 0755
# and its files 0644, as a Debian package's must be.
# Usage: check_install_layout.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$(realpath "$1")
rm -rf "$2" && mkdir -p "$2"
work=$(realpath "$2")
bundle=trevik_3_band_eq.lv2
# The LV2 folder expected | configure options
cases=(
    "lib/lv2|"                                                   # GNUInstallDirs' default
    "lib/lv2|-DCMAKE_INSTALL_PREFIX=/usr"                        # Debian's lib/<triplet> under /usr
    "lib64/lv2|-DCMAKE_INSTALL_LIBDIR=lib64"                     # Fedora's and openSUSE's layout
    "lib/lv2|-DCMAKE_INSTALL_LIBDIR=lib64 -DEQ_LV2_DIR=lib/lv2"  # the folder given
)
status=0
for i in "${!cases[@]}"; do
    lv2=${cases[$i]%%|*} options=${cases[$i]#*|}
    build=$work/$i prefix=$work/$i-prefix
    # shellcheck disable=SC2086  # the options are words
    if ! { cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $options &&
           cmake --build "$build" -j "$(nproc)" --target eq_module &&
           (umask 002 && cmake --install "$build" --prefix "$prefix"); } >"$work/$i.log" 2>&1; then
        cat "$work/$i.log"
        echo "FAIL: ${options:-no options}: the build or the install"
        status=1
        continue
    fi
    installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
    stray=$(grep -v -e "^\./$lv2/$bundle/" -e '^\./share/trevik_3_band_eq/pipewire/' <<<"$installed" || true)
    missing=""
    for file in "$lv2/$bundle"/{manifest.ttl,trevik_3_band_eq.ttl,trevik_3_band_eq.so} \
        share/trevik_3_band_eq/pipewire/trevik_3_band_eq-{stereo,mono}.conf; do
        [ -f "$prefix/$file" ] || missing+=" $file"
    done
    modes=$(find "$prefix" -mindepth 1 \( -type d ! -perm 0755 -o -type f ! -perm 0644 \) -printf '%m %P\n')
    if [ -n "$stray" ] || [ -n "$missing" ]; then
        echo "FAIL: ${options:-no options}: expected the bundle in $lv2; installed:"
        echo "$installed"
        status=1
    elif [ -n "$modes" ]; then
        echo "FAIL: ${options:-no options}: installed with umask 002, of other modes than 0755 and 0644:"
        echo "$modes"
        status=1
    else
        echo "ok: ${options:-no options}: the bundle in $lv2, the PipeWire set-ups in share, nothing else;" \
             "folders 0755, files 0644 under umask 002"
    fi
done
exit $status
