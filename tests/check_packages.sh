#!/usr/bin/env bash
# The Debian packages as a user gets them. lintian finds no error and no
# warning in either. The amd64 package installs with dpkg, lv2ls finds the
# plugin in /usr/lib/lv2, lv2apply processes a file with it exactly as with
# the bundle the tests install, and it removes without a trace. The arm64
# package, unpacked, does the same in Debian's arm64 lv2apply under qemu.
# Needs root (dpkg -i), as scripts/test runs it.
# Usage: check_packages.sh NATIVE_BUILD ARM64_BUILD
set -euo pipefail
native=$(realpath "$1") arm64=$(realpath "$2")
uri=http://trevik.audio/lv2/trevik_3_band_eq
amd64_deb=$(ls "$native"/trevik-3-band-eq-lv2_*_amd64.deb)
arm64_deb=$(ls "$arm64"/trevik-3-band-eq-lv2_*_arm64.deb)
work=$native/package-check
rm -rf "$work" && mkdir -p "$work"
"$native/eq_probe" signal "$work/in.wav"
apply() {  # lv2apply, LV2_PATH, output file: the same settings every time
    LV2_PATH=$2 $1 -i "$work/in.wav" -o "$3" -c low_gain 6 -c mid_gain -9 -c high_gain 3 "$uri"
}
same_samples() {  # two WAV files' data chunks, byte for byte (their headers hold a time of writing)
    /usr/bin/python3 -c '
import sys
def data(path):
    b = open(path, "rb").read()
    at = 12
    while at + 8 <= len(b):
        size = int.from_bytes(b[at + 4:at + 8], "little")
        if b[at:at + 4] == b"data":
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit(path + ": no data")
sys.exit(0 if data(sys.argv[1]) == data(sys.argv[2]) else 1)' "$1" "$2"
}

for deb in "$amd64_deb" "$arm64_deb"; do
    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB," \
         "depends on $(dpkg-deb -f "$deb" Depends)"
    report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
    if printf '%s\n' "$report" | grep -E '^[EW]: '; then
        echo "lintian: errors or warnings in $(basename "$deb") (above)"
        exit 1
    fi
    [ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/lintian: /'
    echo "lintian: no error, no warning"
done

# amd64: installed for real, then removed.
trap 'dpkg -r trevik-3-band-eq-lv2 >/dev/null 2>&1 || true' EXIT
dpkg -i "$amd64_deb" >/dev/null
[ "$(LV2_PATH=/usr/lib/lv2 lv2ls | grep -c -x "$uri")" = 1 ] || { echo "lv2ls does not list $uri in /usr/lib/lv2"; exit 1; }
ls /usr/share/trevik_3_band_eq/pipewire/trevik_3_band_eq-stereo.conf /usr/share/trevik_3_band_eq/pipewire/trevik_3_band_eq-mono.conf >/dev/null
apply lv2apply /usr/lib/lv2 "$work/installed.wav"
apply lv2apply "$native/test-install/lib/lv2" "$work/built.wav"
same_samples "$work/installed.wav" "$work/built.wav" || { echo "the installed package's output differs"; exit 1; }
dpkg -r trevik-3-band-eq-lv2 >/dev/null
trap - EXIT
if dpkg -s trevik-3-band-eq-lv2 >/dev/null 2>&1 || [ -e /usr/lib/lv2/trevik_3_band_eq.lv2 ] ||
    [ -e /usr/share/trevik_3_band_eq ] || [ -e /usr/share/doc/trevik-3-band-eq-lv2 ]; then
    echo "removing the package left something behind"
    exit 1
fi
echo "ok: amd64 package installed, found by lv2ls, ran in lv2apply, removed"

# arm64: unpacked, in the target's own host.
dpkg-deb -x "$arm64_deb" "$work/arm64"
arm64_apply="qemu-aarch64 -L /usr/aarch64-linux-gnu $arm64/lilv-utils/usr/bin/lv2apply"
apply "$arm64_apply" "$work/arm64/usr/lib/lv2" "$work/arm64-packaged.wav"
apply "$arm64_apply" "$arm64/test-install/lib/lv2" "$work/arm64-built.wav"
same_samples "$work/arm64-packaged.wav" "$work/arm64-built.wav" || { echo "the arm64 package's output differs"; exit 1; }
echo "ok: arm64 package unpacked, ran in the arm64 lv2apply under qemu"
