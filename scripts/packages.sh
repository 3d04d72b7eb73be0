# Sourced by the project's scripts: installs the Debian packages a script
# needs when they are missing (as root, or through sudo), and says what the
# machine builds natively.

# The machine's own Debian architecture: amd64 (x86-64) or arm64 (AArch64).
# The module is built natively for it and cross-built for the other one.
HOST_ARCH=$(dpkg --print-architecture)

# Whether this user can run a command as root: root itself, or sudo that
# needs no password (or can ask for one at a terminal).
can_be_root() {
    [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; }
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif can_be_root; then
        sudo "$@"
    else
        echo "need root (or sudo) for: $*" >&2
        return 1
    fi
}

ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! can_be_root; then
        echo "missing Debian packages: ${missing[*]}" >&2
        echo "install them as root (apt-get install ${missing[*]}), then run this again" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Lets apt install packages built for another processor (e.g. arm64).
ensure_architecture() {
    { [ "$1" = "$HOST_ARCH" ] || dpkg --print-foreign-architectures | grep -qx "$1"; } && return 0
    as_root dpkg --add-architecture "$1"
    as_root apt-get update -qq
}

# Debian's arm64 lilv tools and lv2proc, unpacked into DIR/lilv-utils for a
# cross-build on x86-64 to run under qemu: installed, they would replace the
# machine's own. Downloaded once; needs no root unless the package list is
# stale.
unpack_arm64_hosts() {
    local dir=$1 host package
    mkdir -p "$dir"
    for host in lilv-utils:lv2apply lv2proc:lv2proc; do
        package=${host%%:*}
        [ -x "$dir/lilv-utils/usr/bin/${host#*:}" ] && continue
        rm -f "$dir/${package}"_*.deb
        download() { (cd "$dir" && apt-get download -q "$package:arm64"); }
        download || { as_root apt-get update -qq && download; }
        dpkg-deb -x "$dir/${package}"_*_arm64.deb "$dir/lilv-utils"
    done
}

# What every build of the module needs.
BUILD_PACKAGES=(cmake make g++ lv2-dev)
# What CPack needs to make a Debian package with its dependencies: file and
# dpkg-dev (dpkg-shlibdeps); for the arm64 package on x86-64, the arm64 C
# library that dpkg-shlibdeps reads the dependency from.
DEB_PACKAGES=(file dpkg-dev)
# Cross-building for the other architecture, and qemu to run what it builds.
case $HOST_ARCH in
    amd64) CROSS_PACKAGES=(g++-aarch64-linux-gnu libc6-dev-arm64-cross binutils-aarch64-linux-gnu qemu-user) ;;
    arm64) CROSS_PACKAGES=(g++-x86-64-linux-gnu libc6-dev-amd64-cross binutils-x86-64-linux-gnu qemu-user) ;;
    *) echo "this project builds on amd64 (x86-64) and arm64 (AArch64) machines, not $HOST_ARCH" >&2; exit 1 ;;
esac
