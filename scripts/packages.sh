# shellcheck shell=bash disable=SC2034  # its lists are for the scripts that source it
# Sourced by the project's scripts: what each script needs from Debian, and
# the one way they get it. Missing, it is installed when this user can be
# root (root, or sudo); otherwise the script prints every command that
# installs it, in one block, and stops.

# The machine's own Debian architecture. The module is built natively for
# it and cross-built for the others. The whole suite is made for amd64
# (x86-64) and arm64 (AArch64) machines; on any other, the scripts take
# what that architecture's archive has (scripts/test skips what it lacks).
HOST_ARCH=$(dpkg --print-architecture)

# Each Debian architecture the module is built for, from the table of
# targets (cmake/targets.txt): its GNU triplet (the cross compiler's
# prefix, its sysroot /usr/TRIPLET), qemu's emulator for its programs, and
# whether its whole suite runs, with Debian's hosts for it under qemu.
declare -gA CROSS_TRIPLETS=() CROSS_EMULATORS=() CROSS_HOSTS=()
TABLE_ARCHS=()
while read -r kind arch _ triplet emulator _ _ hosts _; do
    [ "$kind" = processor ] || continue
    TABLE_ARCHS+=("$arch")
    CROSS_TRIPLETS[$arch]=$triplet CROSS_EMULATORS[$arch]=${emulator%%,*} CROSS_HOSTS[$arch]=$hosts
done <"$(dirname "${BASH_SOURCE[0]}")/../cmake/targets.txt"

# CROSS_ARCHS: every other architecture, cross-built here. FOREIGN_ARCHS:
# those a release has a package for besides this machine's whose suites
# run here, with Debian's own lilv tools and lv2proc for them under qemu:
# armhf anywhere, arm64 on x86-64 (an AArch64 machine runs its suite
# natively); amd64 is the reference build everywhere, whose output the
# others are compared with. Installed, those hosts would replace the
# machine's own, so the install step keeps their .deb files here and the
# scripts unpack them into their build folders.
CROSS_ARCHS=() FOREIGN_ARCHS=()
for arch in "${TABLE_ARCHS[@]}"; do
    [ "$arch" != "$HOST_ARCH" ] || continue
    CROSS_ARCHS+=("$arch")
    [ "${CROSS_HOSTS[$arch]}" = no ] || [ "$arch" = amd64 ] || { [ "$arch" = arm64 ] && [ "$HOST_ARCH" != amd64 ]; } ||
        FOREIGN_ARCHS+=("$arch")
done
# RELEASE_ARCHS: those a release holds a package and an archive for
# (scripts/release, on x86-64): every one whose whole suite runs, with
# Debian's hosts for it.
RELEASE_ARCHS=()
for arch in "${TABLE_ARCHS[@]}"; do
    [ "${CROSS_HOSTS[$arch]}" = no ] || RELEASE_ARCHS+=("$arch")
done
HOSTS_CACHE=/var/cache/trevik-3-band-eq-tests
LILV_HOSTS=(lilv-utils lv2proc)

# What every build of the module needs.
BUILD_PACKAGES=(cmake make g++ lv2-dev)
# What CPack needs to make a Debian package with its dependencies: file and
# dpkg-dev (dpkg-shlibdeps); for another architecture's package, that
# architecture's C library, which dpkg-shlibdeps reads the dependency from.
DEB_PACKAGES=(file dpkg-dev)
# Cross-building for every other architecture (each cross compiler, its C
# library and binutils; Debian 12 ships all of them for amd64 and arm64
# machines alike, some for the others), and qemu to run what they build.
cross_packages() {  # ARCH...: the cross compiler, C library and binutils for each
    local arch triplet
    for arch in "$@"; do
        triplet=${CROSS_TRIPLETS[$arch]//_/-}
        printf '%s\n' "g++-$triplet" "libc6-dev-$arch-cross" "binutils-$triplet"
    done
}
mapfile -t CROSS_PACKAGES < <(cross_packages "${CROSS_ARCHS[@]}")
CROSS_PACKAGES+=(qemu-user)
# The libraries of FOREIGN_ARCHS that lilv's tools for them (under qemu)
# and dpkg-shlibdeps (for their packages) need.
ARM64_LIBRARIES=() ARMHF_LIBRARIES=()
[ "$HOST_ARCH" != amd64 ] || ARM64_LIBRARIES=(libc6:arm64 liblilv-0-0:arm64 libsndfile1:arm64)
[ "$HOST_ARCH" = armhf ] || ARMHF_LIBRARIES=(libc6:armhf liblilv-0-0:armhf libsndfile1:armhf)

# scripts/demo: the host (lilv-utils), and numpy and matplotlib for Debian's
# own python3, for the response plot. python3-munkres is the lighter of the
# two that Debian 12's python3-fonttools (under matplotlib) accepts: without
# it apt takes SciPy, and with it a compiler for Python, some 350 MB more.
DEMO_PACKAGES=("${BUILD_PACKAGES[@]}" lilv-utils python3-numpy python3-matplotlib python3-munkres)

# scripts/test. googletest: the framework's sources; sordi: sord_validate,
# which lv2_validate runs, and sordi, which reads the bundle as a host
# does; lilv-utils: the host; binutils: readelf and objdump;
# libbenchmark-dev keeps the benchmark building. lv2file, ecasound,
# GStreamer (with Python's bindings, for a preset) and PipeWire (with
# WirePlumber, a D-Bus daemon of its own, and libpipewire for the test's
# own client), Ardour, lv2proc and jalv (with JACK's server, and its
# library for the test's own client): more hosts; valgrind: memcheck of a
# host run; clang and its runtimes (libclang-rt-dev, which only recommends
# bring in otherwise): the fuzzer, and llvm (llvm-symbolizer) for the
# functions and lines in what it reports; lintian: the packages; shellcheck: the
# scripts; python3: the loop's instruction count, read from the module's
# disassembly; clang-19 and llvm-19 (llvm-mca): the module built with clang,
# as users build it, and its loops read; clang-format-19: the C++ sources' layout;
# locales and tzdata: the Turkish locale and India's time zone that the
# release stage makes its second release in.
# For the other architectures: their cross compilers, binutils and qemu,
# and the arm64 and armhf libraries.
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" "${DEB_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${ARM64_LIBRARIES[@]}"
    "${ARMHF_LIBRARIES[@]}"
    googletest lilv-utils sordi binutils libbenchmark-dev
    lv2file ecasound valgrind clang libclang-rt-dev llvm
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad python3-gi gir1.2-gstreamer-1.0
    pipewire pipewire-bin libspa-0.2-modules wireplumber dbus-daemon libpipewire-0.3-dev ardour
    lv2proc jalv jackd2 libjack-jackd2-dev
    lintian shellcheck python3 clang-19 llvm-19 clang-format-19 locales tzdata)

# Whether this user can run a command as root: root itself, sudo that needs
# no password, or sudo that asks for one at a terminal and then lets this
# user in. sudo asks even a user whom it will refuse, so only sudo -v can
# tell; the answer is kept (and sudo keeps the password), so it asks once.
can_be_root() {
    if [ -z "${CAN_BE_ROOT:-}" ]; then
        CAN_BE_ROOT=no
        if [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }; then
            CAN_BE_ROOT=yes
        elif command -v sudo >/dev/null && [ -t 0 ]; then
            echo "sudo, to install the Debian packages that scripts/$(basename "$0") needs:" >&2
            sudo -v && CAN_BE_ROOT=yes
        fi
    fi
    [ "$CAN_BE_ROOT" = yes ]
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

# apt-get that waits for another apt or dpkg (a desktop's automatic
# updates) to let go of the dpkg lock, rather than failing at once.
APT_GET=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)

# Runs a command as root, and again every 5 s for up to 15 minutes while
# another apt or dpkg holds a lock it needs: dpkg --add-architecture, and
# apt-get update with its package lists' lock, have no wait of their own.
# (In the C locale, whose messages are the ones matched.)
LOCKED='could not get lock|unable to lock|locked by another'
as_root_when_unlocked() {
    local tries out
    for tries in $(seq 180); do
        out=$(as_root env LC_ALL=C "$@" 2>&1) && { [ -z "$out" ] || printf '%s\n' "$out"; return 0; }
        grep -qiE "$LOCKED" <<<"$out" || { printf '%s\n' "$out" >&2; return 1; }
        [ "$tries" -gt 1 ] || echo "waiting for another apt or dpkg to finish: $(grep -iE -m 1 "$LOCKED" <<<"$out")"
        sleep 5
    done
    printf '%s\n' "$out" >&2
    return 1
}

# (Their answers are read whole before they are searched: the scripts run
# under pipefail, where a search that stops at its first match would end the
# writer with SIGPIPE, and the answer would be no by chance.)
installed() {
    local status
    status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) && grep -q 'install ok installed' <<<"$status"
}
architecture_added() {
    local added
    [ "$1" = "$HOST_ARCH" ] && return 0
    added=$(dpkg --print-foreign-architectures) && grep -qx "$1" <<<"$added"
}
hosts_kept() {  # ARCH
    local package
    for package in "${LILV_HOSTS[@]}"; do
        compgen -G "$HOSTS_CACHE/${package}_*_$1.deb" >/dev/null || return 1
    done
}

# Whether apt has read this architecture's package lists (apt-get update
# since it was added): until then it cannot tell a package it lacks.
lists_read() {  # ARCH
    compgen -G "/var/lib/apt/lists/*_binary-$1_Packages*" >/dev/null
}

# sort_available PACKAGE...: AVAILABLE, those of the packages that the
# archive has, or whose architecture's lists apt has not read; LEFT_OUT,
# the others; and LEFT_OUT_WHY, a line saying so, or nothing. A cross
# compiler's C library and binutils go with it: without it, they are left
# out too. (apt-cache names a package of this machine's architecture
# without :ARCH.)
sort_available() {
    local candidates pkg arch name triplet lacks=()
    AVAILABLE=() LEFT_OUT=() LEFT_OUT_WHY=
    [ $# -gt 0 ] || return 0
    candidates=$(LC_ALL=C apt-cache policy "$@" 2>/dev/null |
        awk '/^[^ ].*:$/ {name = substr($0, 1, length($0) - 1)}
             /^  Candidate: / && $2 != "(none)" {print name}')
    for pkg in "$@"; do
        arch=${pkg#*:} name=${pkg%":$HOST_ARCH"}
        [ "$arch" != "$pkg" ] || arch=$HOST_ARCH
        ! lists_read "$arch" || grep -qxF "$name" <<<"$candidates" || lacks+=("$pkg")
    done
    LEFT_OUT=("${lacks[@]}")
    for arch in "${CROSS_ARCHS[@]}"; do
        triplet=${CROSS_TRIPLETS[$arch]//_/-}
        [[ " ${LEFT_OUT[*]} " = *" g++-$triplet "* ]] || continue
        for pkg in "libc6-dev-$arch-cross" "binutils-$triplet"; do
            [[ " ${LEFT_OUT[*]} " = *" $pkg "* ]] || LEFT_OUT+=("$pkg")
        done
    done
    for pkg in "$@"; do
        [[ " ${LEFT_OUT[*]} " = *" $pkg "* ]] || AVAILABLE+=("$pkg")
    done
    [ ${#lacks[@]} -eq 0 ] || LEFT_OUT_WHY="left out, as this machine's Debian archive lacks them: ${lacks[*]}"
    [ ${#LEFT_OUT[@]} -eq ${#lacks[@]} ] || LEFT_OUT_WHY+=" (and the C library and binutils of each cross compiler among them)"
}

# The step of scripts/install-packages that installs what this script needs.
install_step() {
    [ "$(basename "$0")" = demo ] && echo demo || echo test
}

# ensure_packages [--hosts ARCH]... PACKAGE...: the packages (a package of
# another architecture adds that architecture to dpkg), and with --hosts
# ARCH (once for each architecture) the .deb files of Debian's lilv-utils
# and lv2proc for ARCH. A package this machine's archive lacks is left out,
# with a line saying so. What is missing is installed here, saying first
# what it adds: the architectures, then the packages, their count and
# apt's download and disk space; without root, every command that installs
# it is printed in one block, and this fails.
ensure_packages() {
    local hosts=() packages=() missing=() architectures=() pkg arch
    while [ $# -gt 0 ]; do
        case $1 in
            --hosts) hosts+=("$2"); shift 2 ;;
            *) break ;;
        esac
    done
    sort_available "$@"
    packages=("${AVAILABLE[@]}")
    [ -z "$LEFT_OUT_WHY" ] || echo "$LEFT_OUT_WHY"
    for pkg in "${packages[@]}"; do
        installed "$pkg" || missing+=("$pkg")
        arch=${pkg#*:}
        [ "$arch" = "$pkg" ] || architectures+=("$arch")
    done
    local add=()
    for arch in "${architectures[@]}" "${hosts[@]}"; do
        architecture_added "$arch" || [[ " ${add[*]} " = *" $arch "* ]] || add+=("$arch")
    done
    architectures=("${add[@]}")
    local download=()
    for arch in "${hosts[@]}"; do
        hosts_kept "$arch" || [[ " ${download[*]} " = *" $arch "* ]] || download+=("$arch")
    done
    [ ${#missing[@]} -eq 0 ] && [ ${#download[@]} -eq 0 ] && return 0

    local commands=() what=() some="${#missing[@]} Debian packages" debs=()
    [ ${#missing[@]} -ne 1 ] || some="1 Debian package"
    for arch in "${architectures[@]}"; do
        commands+=("dpkg --add-architecture $arch")
        what+=("the $arch architecture for dpkg")
    done
    commands+=("apt-get update")
    if [ ${#missing[@]} -gt 0 ]; then
        commands+=("apt-get install --no-install-recommends ${missing[*]}")
        what=("$some (${missing[*]})" "${what[@]}")
    fi
    for arch in "${download[@]}"; do
        debs+=("${LILV_HOSTS[@]/%/:$arch}")
    done
    local tools=${LILV_HOSTS[*]} archs=${download[*]}
    if [ ${#download[@]} -gt 0 ]; then
        # apt's own user (_apt) cannot write root's folder; root downloads
        # there itself, which apt would otherwise warn of.
        commands+=("mkdir -p $HOSTS_CACHE && (cd $HOSTS_CACHE && apt-get -o APT::Sandbox::User=root download ${debs[*]})")
        what+=("Debian's ${tools// / and } for ${archs// / and }, kept in $HOSTS_CACHE (not installed)")
    fi
    local script
    script=scripts/$(basename "$0")
    if ! can_be_root; then
        {
            echo "$script needs what this machine lacks:"
            printf '  - %s\n' "${what[@]}"
            echo "Someone with root runs, once, from this clone or any other (it needs nothing of this folder):"
            echo "    sudo scripts/install-packages $(install_step)"
            echo "or just this script's part, as root:"
            printf '    %s\n' "${commands[@]}"
            echo "Then run $script again."
        } >&2
        return 1
    fi

    if [ ${#architectures[@]} -gt 0 ]; then
        local named=${architectures[*]}
        echo "adding the ${named// / and } architecture${architectures[1]:+s} to dpkg, for Debian's libraries and hosts of ${named// / and }"
    fi
    for arch in "${architectures[@]}"; do
        as_root_when_unlocked dpkg --add-architecture "$arch"
    done
    as_root_when_unlocked "${APT_GET[@]}" update -qq
    if [ ${#missing[@]} -gt 0 ]; then
        # Read again: the architectures' lists have just been read, or
        # brought up to date.
        sort_available "${missing[@]}"
        missing=("${AVAILABLE[@]}")
        [ -z "$LEFT_OUT_WHY" ] || echo "$LEFT_OUT_WHY"
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        local plan adds
        some="${#missing[@]} Debian packages"
        [ ${#missing[@]} -ne 1 ] || some="1 Debian package"
        plan=$(as_root env LC_ALL=C "${APT_GET[@]}" install --assume-no --no-install-recommends "${missing[@]}" 2>&1 || true)
        adds=$(grep -o '^[0-9]* upgraded, [0-9]* newly installed' <<<"$plan" | grep -o '[0-9]* newly' | grep -o '[0-9]*' || true)
        echo "installing $some, ${adds:-?} with what they depend on: ${missing[*]}"
        grep -E '^(Need to get|After this operation)' <<<"$plan" | sed 's/^/  apt: /' || true
        as_root "${APT_GET[@]}" install -y -qq --no-install-recommends "${missing[@]}"
    fi
    if [ ${#download[@]} -gt 0 ]; then
        echo "keeping Debian's ${tools// / and } for ${archs// / and } in $HOSTS_CACHE (not installed)"
        as_root mkdir -p "$HOSTS_CACHE"
        for arch in "${download[@]}"; do
            as_root find "$HOSTS_CACHE" -name "*_$arch.deb" -delete
        done
        (cd "$HOSTS_CACHE" && as_root "${APT_GET[@]}" -q -o APT::Sandbox::User=root download "${debs[@]}")
    fi
}

# Lets apt install packages built for another processor (e.g. arm64).
ensure_architecture() {
    architecture_added "$1" && return 0
    as_root_when_unlocked dpkg --add-architecture "$1"
    as_root_when_unlocked "${APT_GET[@]}" update -qq
}

# unpack_hosts ARCH DIR: Debian's lilv tools and lv2proc for ARCH, unpacked
# from the install step's .deb files into DIR/lilv-utils (lv2apply in
# DIR/lilv-utils/usr/bin, where a cross build's tests look).
unpack_hosts() {
    local arch=$1 dir=$2 package debs
    ensure_packages --hosts "$arch"
    mkdir -p "$dir/lilv-utils"
    for package in "${LILV_HOSTS[@]}"; do
        debs=("$HOSTS_CACHE/${package}"_*_"$arch".deb)
        dpkg-deb -x "${debs[-1]}" "$dir/lilv-utils"
    done
}
