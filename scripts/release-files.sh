# shellcheck shell=bash
# Sourced by scripts/release and scripts/test: the files of a release, made
# from build folders (one per architecture) that are already built.

# make_release_files OUT BUILD...: into OUT, each build's Debian package, a
# bundle archive per architecture and SHA256SUMS. The archive is the
# package's own files (stripped, as installed) in one folder, the bundle as
# hosts find it, with the PipeWire set-ups, the licence and a short install
# note inside it: a .zip, as board installers (Zynthian's) take one.
make_release_files() {
    local out build deb stage bundle name
    rm -rf "$1" && mkdir -p "$1" && out=$(realpath "$1")
    shift
    for build in "$@"; do
        (cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
        deb=$(ls "$build"/*.deb)
        cp "$deb" "$out/"
        stage=$build/release-stage
        rm -rf "$stage" && mkdir -p "$stage" && dpkg-deb -x "$deb" "$stage/root"
        bundle=$(ls -d "$stage"/root/usr/lib/lv2/*.lv2)
        cp -r "$stage"/root/usr/share/*/pipewire "$bundle/"
        cp "$stage"/root/usr/share/doc/*/copyright "$build/generated/INSTALL.txt" "$bundle/"
        name=$(basename "$bundle" .lv2)-$(dpkg-deb -f "$deb" Version)-$(dpkg-deb -f "$deb" Architecture).zip
        (cd "$bundle/.." && cmake -E tar cf "$out/$name" --format=zip "$(basename "$bundle")")
    done
    (cd "$out" && sha256sum ./*.deb ./*.zip | sed 's| \./| |' >SHA256SUMS)
}
