#!/usr/bin/env bash
# The release files as users get them (scripts/release makes them), with no
# root and without touching the machine's own packages:
# - the builds are one for each architecture a release holds (amd64, arm64
#   and armhf: packages.sh's RELEASE_ARCHS; the native build's is this
#   machine's, a cross build's is its toolchain file's), and the release
#   holds, for each, one Debian package and two bundle archives (.tar.gz
#   and .zip), and nothing else but SHA256SUMS, which lists exactly those
#   files and matches each;
# - each Debian package depends on the C library, and lintian finds no
#   error and no warning in it. It installs with dpkg into a throwaway
#   root, which knows the packages it depends on as this machine has them
#   (another architecture's, such as libc6:armhf, with that architecture
#   added to the root's dpkg); there its architecture's lv2ls finds the
#   plugin in usr/lib/lv2, its lv2apply processes a file with it exactly as
#   with the bundle the build installs, the PipeWire set-ups are in
#   usr/share, and it removes without a trace. Another architecture's
#   lilv tools are Debian's for it, from the build folder's lilv-utils
#   (scripts/packages.sh's unpack_hosts), run under qemu, which on x86-64
#   must run them;
# - each bundle archive, unpacked into a temporary ~/.lv2 (the .tar.gz with
#   tar, as the README does), holds the bundle, the PipeWire set-ups, the
#   licence and the install note, and runs there (in its architecture's
#   lv2apply) exactly as the build's own bundle; the .tar.gz holds every
#   folder and file as root's, folders 0755 and files 0644 (the module
#   0644 or 0755), so that root unpacks it as the package installs it.
# Usage: check_release.sh RELEASE_DIR NATIVE_BUILD [CROSS_BUILD...]
set -euo pipefail
# What is matched here (CMake's cache, control fields, lintian's tags) is
# ASCII, read with the C locale's rules: in a Turkish one, [A-Z] has no I.
export LC_ALL=C
# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
release=$(realpath "$1") native=$(realpath "$2")
shift 2
uri=http://trevik.audio/lv2/trevik_3_band_eq bundle=trevik_3_band_eq.lv2 package=trevik-3-band-eq-lv2
work=$native/release-check
rm -rf "$work" && mkdir -p "$work"
cmake --build "$native" --target eq_probe >/dev/null  # a build for installing makes the module alone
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
runs_as_built() {  # lv2apply, LV2 folder, what it is: its output against the build's own bundle's
    apply "$1" "$2" "$work/$arch-$3.wav"
    same_samples "$work/$arch-$3.wav" "$work/$arch-built.wav" || { echo "FAIL: the $arch $3's output differs"; exit 1; }
}

# After a removal, lilv's hosts on the LV2 folder find no plugin and print
# no error line (a bundle folder left behind, even empty, makes them
# report that they cannot open its manifest.ttl).
hosts_find_nothing_in() {  # LV2 folder, what was removed
    local listed
    listed=$(LV2_PATH=$1 lv2ls 2>"$work/lv2ls.err")
    if [ -n "$listed" ] || [ -s "$work/lv2ls.err" ]; then
        echo "FAIL: after removing the $2, lv2ls lists \"$listed\" and prints:"
        cat "$work/lv2ls.err"
        exit 1
    fi
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
# What an architecture's install note must say, in its first paragraph, of
# the processors its module runs on, a phrase a line: the armhf one needs
# ARMv7, not the ARMv6 of the first Raspberry Pis.
runs_on() {
    case $1 in
        amd64) echo "x86-64" ;;
        arm64) echo "AArch64" ;;
        armhf) printf '%s\n' "ARMv7 or later" "Not for ARMv6 (Raspberry Pi 1, Zero" ;;
    esac
}
# A build's architecture, from the toolchain file it was configured with.
build_arch() {
    local toolchain arch
    toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$1/CMakeCache.txt")
    [ -n "$toolchain" ] || { echo "$HOST_ARCH"; return; }
    for arch in "${!CROSS_TRIPLETS[@]}"; do
        [ "$(basename "$toolchain" .cmake)" = "${CROSS_TRIPLETS[$arch]}" ] && { echo "$arch"; return; }
    done
    echo "FAIL: $1 is built with $toolchain, for no architecture a release has" >&2
    exit 1
}
builds=("$native") archs=()
for build in "$@"; do
    builds+=("$(realpath "$build")")
done
for build in "${builds[@]}"; do
    archs+=("$(build_arch "$build")")
done
[ "$(printf '%s\n' "${archs[@]}" | sort)" = "$(printf '%s\n' "${RELEASE_ARCHS[@]}" | sort)" ] ||
    { echo "FAIL: a release holds ${RELEASE_ARCHS[*]}; the builds given are for ${archs[*]}"; exit 1; }
expected=$(for arch in "${archs[@]}"; do
               echo "${package}_${version}_$arch.deb"
               echo "${bundle%.lv2}-$version-$arch.tar.gz"
               echo "${bundle%.lv2}-$version-$arch.zip"
           done | LC_ALL=C sort)
held=$(cd "$release" && find . -mindepth 1 ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort)
[ "$held" = "$expected" ] ||
    { echo "FAIL: the release holds"; echo "$held"; echo "instead of"; echo "$expected"; exit 1; }
listed=$(awk '{print $2}' "$release/SHA256SUMS" | LC_ALL=C sort)
[ "$listed" = "$expected" ] ||
    { echo "FAIL: SHA256SUMS lists"; echo "$listed"; echo "instead of"; echo "$expected"; exit 1; }
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || { echo "FAIL: SHA256SUMS does not match"; exit 1; }
echo "ok: the release holds a package and two archives for ${archs[*]}, and SHA256SUMS matches each of its $(wc -l <"$release/SHA256SUMS") files"

for i in "${!builds[@]}"; do
    build=$(realpath "${builds[$i]}") arch=${archs[$i]}
    built=$(dpkg-deb -f "$(ls "$build"/*.deb)" Architecture)
    [ "$built" = "$arch" ] || { echo "FAIL: ${builds[$i]} makes a package for $built, not $arch"; exit 1; }
    deb=$release/${package}_${version}_$arch.deb
    if [ "$arch" = "$HOST_ARCH" ]; then
        lv2apply=lv2apply lv2ls=lv2ls under=""
    else
        run="${CROSS_EMULATORS[$arch]} -L /usr/${CROSS_TRIPLETS[$arch]}"
        lv2apply="$run $build/lilv-utils/usr/bin/lv2apply" lv2ls="$run $build/lilv-utils/usr/bin/lv2ls"
        under=" under ${CROSS_EMULATORS[$arch]}"
        # qemu-user inside another emulator (an emulated arm64 root) cannot
        # reserve a 32-bit guest's address space: there the files are
        # checked, installed and removed, but not run. On x86-64, the
        # machine releases are made on, they must run.
        # shellcheck disable=SC2086  # $lv2ls is a command with its emulator's words
        if ! why=$($lv2ls --version 2>&1 >/dev/null); then
            why="${CROSS_EMULATORS[$arch]} does not run here: $(head -n 1 <<<"$why")"
            [ "$HOST_ARCH" != amd64 ] || { echo "FAIL: the $arch lilv tools: $why"; exit 1; }
            not_run="not run ($why)"
            lv2apply="" lv2ls=""
        fi
    fi
    runs() { [ -n "$lv2apply" ]; }
    ran() {  # what ran, or why nothing did
        if runs; then echo "$1"; else echo "$not_run"; fi
    }
    # The folders that lilv reads. Under qemu-user a 32-bit lilv sees none
    # on ext4: the 64-bit kernel gives directory offsets that a 32-bit
    # readdir cannot hold, and it fails (EOVERFLOW). A tmpfs's are small.
    folders=$work
    if [ "$(dpkg-architecture -a "$arch" -q DEB_HOST_ARCH_BITS 2>/dev/null)" = 32 ]; then
        [ -n "${scratch:-}" ] || { scratch=$(mktemp -d /dev/shm/trevik-release-check.XXXXXX); trap 'rm -rf "$scratch"' EXIT; }
        folders=$scratch
    fi
    cmake --install "$build" --prefix "$folders/$arch-built" >/dev/null
    ! runs || apply "$lv2apply" "$folders/$arch-built/lib/lv2" "$work/$arch-built.wav"

    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB," \
         "depends on $depends"
    [ "$(dpkg-deb -f "$deb" Recommends)" = lv2-dev ] ||
        { echo "FAIL: $(basename "$deb") does not recommend lv2-dev, where hosts find LV2's own bundles"; exit 1; }
    grep -q '^libc6 ' <<<"$depends" ||
        { echo "FAIL: $(basename "$deb") does not depend on libc6 (was dpkg-shlibdeps missing?)"; exit 1; }
    # lintian leaves files of its own in its TMPDIR: one of the check's.
    mkdir -p "$work/lintian-tmp"
    report=$(TMPDIR=$work/lintian-tmp lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
    rm -rf "$work/lintian-tmp"
    if printf '%s\n' "$report" | grep -E '^[EW]: '; then
        echo "FAIL: lintian: errors or warnings in $(basename "$deb") (above)"
        exit 1
    fi
    [ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/lintian: /'
    echo "lintian: no error, no warning"

    root=$folders/$arch-root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
    : >"$root/var/lib/dpkg/status"
    in_root() { PATH=$PATH:/usr/sbin:/sbin dpkg --force-not-root --root="$root" --log="$root/var/log/dpkg.log" "$@"; }
    [ "$arch" = "$HOST_ARCH" ] || in_root --add-architecture "$arch"
    for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//'); do
        dependency=$(dpkg-query -W -f='${binary:Package}' "$dependency:$arch" 2>/dev/null || echo "$dependency")
        { dpkg-query -s "$dependency" && echo; } >>"$root/var/lib/dpkg/status"
        touch "$root/var/lib/dpkg/info/$dependency.list"
    done
    in_root -i "$deb" >/dev/null
    # shellcheck disable=SC2086  # $lv2ls is a command with its emulator's words
    ! runs || [ "$(LV2_PATH=$root/usr/lib/lv2 $lv2ls | grep -c -x "$uri")" = 1 ] ||
        { echo "FAIL: the $arch lv2ls does not list $uri in the root's usr/lib/lv2"; exit 1; }
    ls "$root"/usr/share/trevik_3_band_eq/pipewire/trevik_3_band_eq-{stereo,mono}.conf >/dev/null
    ! runs || runs_as_built "$lv2apply" "$root/usr/lib/lv2" package-installed
    in_root -r "$package" >/dev/null
    if [ -n "$(find "$root" -path "$root/var" -prune -o -mindepth 1 -print)" ] ||
        [ -e "$root/var/lib/dpkg/info/$package.list" ]; then
        echo "FAIL: removing the package left something behind:"
        find "$root" -path "$root/var" -prune -o -mindepth 1 -print
        exit 1
    fi
    hosts_find_nothing_in "$root/usr/lib/lv2" "$arch package"
    echo "ok: $arch package installed with dpkg into a throwaway root," \
         "$(ran "found by the $arch lv2ls, ran in its lv2apply$under"), removed"

    expected=$( (cd "$folders/$arch-built/lib/lv2" && find . -type f
                 printf './%s\n' "$bundle"/{INSTALL.txt,copyright,pipewire/trevik_3_band_eq-{mono,stereo}.conf}) |
                LC_ALL=C sort)
    tarball=$release/${bundle%.lv2}-$version-$arch.tar.gz
    members=$(tar -tvzf "$tarball" | awk '{print $1, $2}' | sort | uniq -c | awk '{print $2, $3}')
    wrong=$(grep -v -x -e 'drwxr-xr-x 0/0' -e '-rw-r--r-- 0/0' -e '-rwxr-xr-x 0/0' <<<"$members" || true)
    [ -z "$wrong" ] || { echo "FAIL: $(basename "$tarball") holds members of modes and owners:"; echo "$wrong"; exit 1; }
    for archive in "$tarball" "$release/${bundle%.lv2}-$version-$arch.zip"; do
        home=$folders/$arch-home
        rm -rf "$home" && mkdir -p "$home/.lv2"
        case $archive in
            *.tar.gz) tar -xzf "$archive" -C "$home/.lv2" ;;
            *) (cd "$home/.lv2" && cmake -E tar xf "$archive") ;;
        esac
        listed=$(cd "$home/.lv2" && find . -type f | LC_ALL=C sort)
        [ "$listed" = "$expected" ] || { echo "FAIL: $(basename "$archive") holds:"; echo "$listed"; exit 1; }
        # The processors its install note names, as their owners know them.
        note=$(sed '/^$/q' "$home/.lv2/$bundle/INSTALL.txt")
        while IFS= read -r words; do
            grep -qF "$words" <<<"$note" || { echo "FAIL: the $arch INSTALL.txt does not say \"$words\":"; echo "$note"; exit 1; }
        done < <(runs_on "$arch")
        ! runs || HOME=$home runs_as_built "$lv2apply" "$home/.lv2" archive
        rm -r "$home/.lv2/$bundle"  # the README's removal
        hosts_find_nothing_in "$home/.lv2" "$arch archive"
        echo "ok: $(basename "$archive") unpacked into ~/.lv2, $(ran "ran in the $arch lv2apply$under"), removed"
    done
done
