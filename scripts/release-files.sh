# shellcheck shell=bash
# Sourced by scripts/release and scripts/test: the files of a release, made
# from build folders (one per architecture), and the release as a whole.

# make_release_files OUT BUILD...: into OUT, each build's Debian package,
# the bundle archives per architecture and SHA256SUMS. An archive is the
# package's own files (stripped, as installed) in one folder, the bundle as
# hosts find it, with the PipeWire set-ups, the licence and a short install
# note inside it: a .tar.gz, which tar alone unpacks (on a minimal system
# too, without unzip or python3), and a .zip, as board installers
# (Zynthian's) take one. Their files' times are SOURCE_DATE_EPOCH
# (scripts/release sets it), their owner root.
make_release_files() {
    local out build deb stage bundle name
    rm -rf "$1" && mkdir -p "$1" && out=$(realpath "$1")
    shift
    for build in "$@"; do
        # CPack gives the package's own members (control.tar.gz and the
        # others) the modes its umask gives their files.
        (cd "$build" && rm -f ./*.deb && umask 022 && cpack -G DEB >/dev/null)
        deb=$(ls "$build"/*.deb)
        cp "$deb" "$out/"
        stage=$(realpath "$build")/release-stage
        rm -rf "$stage" && mkdir -p "$stage" && dpkg-deb -x "$deb" "$stage/root"
        bundle=$(ls -d "$stage"/root/usr/lib/lv2/*.lv2)
        cp -r "$stage"/root/usr/share/*/pipewire "$bundle/"
        cp "$stage"/root/usr/share/doc/*/copyright "$build/generated/INSTALL.txt" "$bundle/"
        name=$(basename "$bundle" .lv2)-$(dpkg-deb -f "$deb" Version)-$(dpkg-deb -f "$deb" Architecture)
        # In a set order, every file of the same time and of the package's
        # modes (what cp makes follows the umask and the clone's), so that
        # the same files make the same archive. A zip holds its times as
        # local time: in UTC, the same in every time zone.
        chmod -R u=rwX,go=rX "$bundle"
        find "$stage/root" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-0}" {} +
        (cd "$bundle/.." && find "$(basename "$bundle")" -type f | LC_ALL=C sort >"$stage/files" &&
            TZ=UTC cmake -E tar cf "$out/$name.zip" --format=zip --files-from="$stage/files" &&
            tar --create --sort=name --owner=0 --group=0 --numeric-owner --mtime="@${SOURCE_DATE_EPOCH:-0}" \
                "$(basename "$bundle")" | gzip -9 -n >"$out/$name.tar.gz")
    done
    # The globs in the C locale's order, the same in every locale.
    (cd "$out" && export LC_ALL=C && sha256sum ./*.deb ./*.tar.gz ./*.zip | sed 's| \./| |' >SHA256SUMS)
}

# make_release OUT: a release from this checkout, in OUT/files: Release
# builds without the tests for this machine's architecture (OUT/native) and
# for each of FOREIGN_ARCHS (OUT/ARCH, cross-built: arm64 and armhf on
# x86-64, armhf on AArch64); their files, checked by tests/check_release.sh.
# Every time in the files is SOURCE_DATE_EPOCH, the last commit's time
# unless it is set, so that the same commit gives the same bytes, from any
# path, umask, time zone and locale (scripts/test makes it twice, in two
# such environments).
make_release() {
    local out=$1 builds=("$1/native") arch
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
    cmake -S . -B "$out/native" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    for arch in "${FOREIGN_ARCHS[@]}"; do
        unpack_hosts "$arch" "$out/$arch"
        cmake -S . -B "$out/$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/${CROSS_TRIPLETS[$arch]}.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
        builds+=("$out/$arch")
    done
    local build
    for build in "${builds[@]}"; do
        cmake --build "$build" -j "$(nproc)" >/dev/null
    done
    make_release_files "$out/files" "${builds[@]}"
    tests/check_release.sh "$out/files" "${builds[@]}"
}

# same_release_files A B: two releases' files, byte for byte.
same_release_files() {
    local file status=0 files
    files=$(release_listing "$1")
    [ "$files" = "$(release_listing "$2")" ] || { echo "FAIL: $1 and $2 hold different files"; return 1; }
    for file in $files; do
        cmp -s "$1/$file" "$2/$file" ||
            { echo "FAIL: $file differs between two runs (diffoscope $1/$file $2/$file shows where)"; status=1; }
    done
    [ $status -eq 0 ] && echo "ok: two runs made the same $(wc -w <<<"$files") files, byte for byte"
    return $status
}

# The files in a folder, one a line, in a fixed order.
release_listing() {
    find "$1" -mindepth 1 -printf '%P\n' | LC_ALL=C sort
}
