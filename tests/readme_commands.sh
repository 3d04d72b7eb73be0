#!/usr/bin/env bash
# The README's commands for users, run as written by a user without root in
# a fresh HOME. Each block the README marks with `<!-- README test: NAME -->`
# is read from it and run; between them the test checks what the block
# should have done:
# - the archive for one user: unpacked into ~/.lv2, found by lilv, its
#   PipeWire steps (below), removed without a trace;
# - the archive for every user and the system-wide install from source:
#   their `sudo` dropped and /usr/local moved into a throwaway folder, as
#   this user cannot write the machine's own;
# - the per-user install from source: built, installed, its PipeWire
#   steps, removed with its uninstall target without a trace;
# - the PipeWire steps, with the set-ups' folder the README's table gives
#   for the install: the set-up copied, PipeWire restarted, a gain set and
#   read back, each preset's line against the bundle's own preset, the
#   gains kept over a restart, the set-up removed. PipeWire is a private
#   headless daemon of this test's, started and stopped by its process id:
#   the README's `systemctl --user restart pipewire` is run as a restart of
#   that daemon, and the user's ~/.config/pipewire/pipewire.conf is the
#   test's (a null sink's daemon without a desktop session);
# - the package's file name and name, against the release's (the package
#   itself is installed and removed by check_release.sh).
# "Without a trace": no file or folder of the plugin's is left, and lilv's
# lv2ls and lv2info print no error line. Run as root, it drops to uid and
# gid 65534 (nobody) with setpriv; it skips (exit 77) only where privileges
# cannot be dropped.
# Usage: readme_commands.sh SOURCE_DIR BUILD_DIR TEST_PREFIX WORK_DIR VERSION PACKAGE
#   TEST_PREFIX: where the build installed the bundle and the set-ups.
set -eEuo pipefail
uri=http://trevik.audio/lv2/trevik_3_band_eq bundle=trevik_3_band_eq.lv2
sink=effect_input.trevik_3_band_eq

if [ "${1:-}" != --as-user ]; then
    source=$(realpath "$1") build=$(realpath "$2") prefix=$(realpath "$3")
    version=$5 package=$6
    # The tools and hosts the commands run: without one, a skip that says
    # which (tests/missing_host.sh).
    for tool in unzip:unzip pipewire:pipewire pw-cli:pipewire-bin lv2ls:lilv-utils cmake:cmake; do
        command -v "${tool%%:*}" >/dev/null ||
            exec "$source/tests/missing_host.sh" "no ${tool%%:*} (Debian package ${tool#*:})"
    done
    # The HOME a killed run left, named in its work folder.
    left=$(cat "$4/home" 2>/dev/null || true)
    case $left in /tmp/trevik-readme.??????) rm -rf "$left" ;; esac
    rm -rf "$4" && mkdir -p "$4"
    work=$(realpath "$4")
    # HOME under /tmp, which any user can reach (a build folder may not be).
    home=$(mktemp -d /tmp/trevik-readme.XXXXXX)
    trap 'rm -rf "$home"' EXIT
    echo "$home" >"$work/home"
    as_user=(env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8)
    if [ "$(id -u)" -eq 0 ]; then
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups "${as_user[@]}")
        { "${as_user[@]}" true && chown 65534:65534 "$home"; } 2>"$work/why" ||
            { echo "skipped: cannot drop privileges to uid 65534: $(head -n 1 "$work/why")"; exit 77; }
    fi
    # The source, for the installs from source (tests/copy_source.sh).
    mkdir "$home/src"
    "$(dirname "$0")/copy_source.sh" "$source" "$home/src"
    # The release's archive for this machine, made as scripts/release makes
    # it, in the folder the user runs the commands in.
    stage=$work/stage
    mkdir -p "$stage"
    cp -r "$prefix/lib/lv2/$bundle" "$stage/"
    cp -r "$prefix/share/trevik_3_band_eq/pipewire" "$build/generated/copyright" \
        "$build/generated/INSTALL.txt" "$stage/$bundle/"
    (cd "$stage" && cmake -E tar cf "$home/trevik_3_band_eq-$version-$(dpkg --print-architecture).zip" \
        --format=zip "$bundle")
    [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$home"
    # The copy of this script, which that user can read.
    "${as_user[@]}" bash "$home/src/tests/readme_commands.sh" --as-user "$version" "$package"
    exit
fi

version=$2 package=$3
cd ~
work=$HOME/check
mkdir "$work"
readme=~/src/README.md
echo "as $(id -un 2>/dev/null || id -u), HOME=$HOME"
fail() { echo "FAIL: $*"; exit 1; }
block_running=
trap '[ -z "$block_running" ] || echo "FAIL: the README'"'"'s \"$block_running\" block failed at: $BASH_COMMAND"' ERR

# The lines of the README's block NAME, with each SED expression applied.
block() {
    local name=$1 code
    shift
    code=$(awk -v mark="<!-- README test: $name -->" '
        $0 == mark { found = 1; next }
        found && !inside && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$readme")
    [ -n "$code" ] || fail "the README has no block marked \"README test: $name\""
    for expression in "$@"; do code=$(sed -e "$expression" <<<"$code"); done
    printf '%s\n' "$code"
}
# Runs the README's block NAME (with SED expressions), as a user types it.
run() {
    local code
    code=$(block "$@" | sed -e 's/^systemctl --user restart pipewire\( .*\)\{0,1\}$/restart_pipewire/')
    echo "\$ ${code//$'\n'/$'\n'\$ }"
    block_running=$1
    eval "$code"
    block_running=
}
# The folder the README's table gives for the set-ups of an install way.
setups_of() {
    local folder
    folder=$(awk -F'|' -v way=" $1 " '$2 == way { gsub(/[ `]/, "", $3); print $3 }' "$readme")
    [ -n "$folder" ] || fail "the README's set-up table has no row \"$1\""
    printf '%s\n' "$folder"
}

# lilv's hosts on every folder this test installs into: whether they list
# the plugin, and that they print no error line.
root=$HOME/root
export LV2_PATH=$HOME/.lv2:$root/usr/local/lib/lv2
hosts_see() {
    local listed
    listed=$(lv2ls 2>"$work/lv2ls.err")
    [ ! -s "$work/lv2ls.err" ] || fail "lv2ls printed errors:$(printf '\n'; cat "$work/lv2ls.err")"
    if [ "$1" = plugin ]; then
        grep -qx "$uri" <<<"$listed" || fail "lv2ls does not list $uri"
        lv2info "$uri" >/dev/null 2>"$work/lv2info.err"
        [ ! -s "$work/lv2info.err" ] || fail "lv2info printed errors:$(printf '\n'; cat "$work/lv2info.err")"
    else
        [ -z "$listed" ] || fail "lv2ls still lists: $listed"
    fi
}
no_trace_in() {
    local left
    left=$(find "$@" -name '*trevik*' 2>/dev/null || true)
    [ -z "$left" ] || fail "left behind:$(printf '\n%s' "$left")"
}

# A private PipeWire for this user: the daemon's own settings as the
# user's pipewire.conf, the README's set-up in pipewire.conf.d beside it.
export XDG_RUNTIME_DIR=$HOME/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p ~/.config/pipewire
cat >~/.config/pipewire/pipewire.conf <<'CONF'
context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false
                       default.clock.rate = 48000 mem.allow-mlock = false }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native } { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory } { name = libpipewire-module-client-node }
    { name = libpipewire-module-access } { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = adapter args = { factory.name = support.null-audio-sink node.name = test_output
                                 media.class = Audio/Sink audio.position = [ FL FR ] } }
]
CONF
pipewire_pid=
stop_pipewire() {
    [ -n "$pipewire_pid" ] || return 0
    kill "$pipewire_pid" 2>/dev/null || true
    wait "$pipewire_pid" 2>/dev/null || true
    pipewire_pid=
}
trap stop_pipewire EXIT
restart_pipewire() {
    stop_pipewire
    pipewire >>"$work/pipewire.log" 2>&1 &
    pipewire_pid=$!
    for _ in $(seq 100); do
        timeout 2 pw-cli info 0 >/dev/null 2>&1 && return 0
        kill -0 "$pipewire_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "PipeWire did not start:$(printf '\n'; tail -n 20 "$work/pipewire.log")"
}
# The gains the README's read-back prints, as "low_gain=6 mid_gain=-3 ...".
gains_read() {
    run pipewire-read | awk '
        /String "eq:/ { name = $2; gsub(/"|eq:/, "", name) }
        /Float/ && name != "" { printf "%s%s=%g", sep, name, $2; sep = " "; name = "" }'
}
expect_gains() {  # the gains the README's read-back prints, within a few seconds
    local seen
    for _ in $(seq 50); do
        seen=$(gains_read 2>/dev/null | tail -n 1) || true
        [ "$seen" = "$1" ] && { echo "ok: read back $seen"; return 0; }
        sleep 0.1
    done
    fail "after $2 the gains read back are \"$seen\", not \"$1\""
}
preset_gains() {  # a preset's values in the installed bundle, by its label
    local file
    file=$(grep -l "rdfs:label \"$1\"" "$2"/presets/*.ttl) || fail "no preset labelled \"$1\" in $2"
    awk '/lv2:symbol/ { symbol = $2; gsub(/"/, "", symbol) }
         /pset:value/ { value[symbol] = $2 }
         END { printf "low_gain=%g mid_gain=%g high_gain=%g", value["low_gain"], value["mid_gain"], value["high_gain"] }' "$file"
}
# The PipeWire steps, for an install whose set-ups the table gives by WAY.
pipewire_steps() {
    local setups lines line label flat nodes
    setups=$(setups_of "$1")
    flat=$(preset_gains Flat "$2" | sed 's/.*high_gain=//')
    run pipewire-setup "s|/usr/share/trevik_3_band_eq/pipewire|$setups|"
    expect_gains "low_gain=$flat mid_gain=$flat high_gain=$flat" "the set-up"
    run pipewire-set
    expect_gains "low_gain=6 mid_gain=-3 high_gain=$flat" "pw-cli set-param"
    lines=$(block pipewire-presets)
    while IFS= read -r line; do
        label=$(sed -n 's/.*# *//p' <<<"$line")
        echo "\$ $line"
        (eval "$line") >/dev/null || fail "the README's line for the preset \"$label\" failed"
        expect_gains "$(preset_gains "$label" "$2")" "the line for the preset \"$label\""
    done <<<"$lines"
    run pipewire-keep
    expect_gains "low_gain=6 mid_gain=-3 high_gain=$flat" "a restart with the gains written into the set-up"
    run pipewire-remove
    nodes=$(timeout 5 pw-cli ls Node) || fail "pw-cli cannot list PipeWire's nodes after the set-up was removed"
    ! grep -q "node.name = \"$sink\"" <<<"$nodes" || fail "the EQ's sink is still there after its set-up was removed"
    stop_pipewire
    no_trace_in ~/.config/pipewire
    echo "ok: PipeWire steps with the set-ups in $setups"
}

echo "== the package"
# Each block read whole before it is searched: under pipefail a search that
# stops at its first match would end `block` with SIGPIPE.
package_block=$(block package)
install=$(grep -m 1 'apt install' <<<"$package_block")
file=$(eval "printf '%s\n' ${install#*apt install }")
[ "$file" = "./${package}_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "the README installs the package from $file, the release's is ${package}_${version}_$(dpkg --print-architecture).deb"
grep -qx "sudo apt remove $package *#.*" <<<"$package_block" || fail "the README does not remove the package $package"
echo "ok: the package's file and name are the release's"

echo "== the archive, for one user"
run archive-install
hosts_see plugin
pipewire_steps "the archive, one user" ~/.lv2/$bundle
run archive-remove
hosts_see nothing
no_trace_in ~/.lv2
echo "ok: the archive installed for one user, removed without a trace"

echo "== the archive, for every user (in $root)"
system=('s/^sudo //' 's/ && sudo / \&\& /' "s|/usr/local|$root/usr/local|g")
run archive-system-install "${system[@]}"
hosts_see plugin
setups=$(setups_of "the archive, every user" | sed "s|^/usr/local|$root/usr/local|")
ls "$setups"/trevik_3_band_eq-{stereo,mono}.conf >/dev/null || fail "no set-ups in $setups"
run archive-system-remove "${system[@]}"
hosts_see nothing
no_trace_in "$root"
echo "ok: the archive installed for every user, removed without a trace"

echo "== from source, for one user"
cd ~/src
run user-install

hosts_see plugin
pipewire_steps "from source, one user" ~/.lv2/$bundle
run user-remove >/dev/null
hosts_see nothing
no_trace_in ~/.lv2 ~/.local
echo "ok: installed from source for one user, removed without a trace"

echo "== from source, system-wide (in $root)"
run system-install "${system[@]}"

hosts_see plugin
setups=$(setups_of "from source, system-wide" | sed "s|^/usr/local|$root/usr/local|")
ls "$setups"/trevik_3_band_eq-{stereo,mono}.conf >/dev/null || fail "no set-ups in $setups"
run system-remove "${system[@]}" >/dev/null
hosts_see nothing
no_trace_in "$root"
echo "ok: installed from source system-wide, removed without a trace"
