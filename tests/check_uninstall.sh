#!/usr/bin/env bash
# The uninstall target removes only what the last install put in place,
# where it put it, in throwaway folders of WORK_DIR:
# - a staged install (DESTDIR) over an installed copy at the same prefix:
#   the uninstall without DESTDIR removes nothing, and with the same
#   DESTDIR removes the staged copy and its folders, leaving the installed
#   copy whole;
# - the folders an install made are removed once empty, those there before
#   it stay, and the install's manifest and record go too; an uninstall
#   that cannot remove a file fails and keeps them;
# - a manifest that names a file outside the install's prefix (an edited or
#   foreign one): nothing is removed, that file least of all.
# Usage: check_uninstall.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$(realpath "$1")
rm -rf "$2" && mkdir -p "$2"
work=$(realpath "$2")
prefix=$work/prefix stage=$work/stage
status=0
fail() { echo "FAIL: $*"; status=1; }
files_in() { (cd "$1" 2>/dev/null && find . ! -type d | LC_ALL=C sort); }
install_into() {  # DESTDIR ('' for none)
    DESTDIR=$1 cmake --install "$build" --prefix "$prefix" >/dev/null
}
uninstall() {  # DESTDIR ('' for none): fails if the uninstall fails
    DESTDIR=$1 cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1
}

install_into ""
installed=$(files_in "$prefix")
[ "$(wc -l <<<"$installed")" = "$(grep -c . "$build/install_manifest.txt")" ] ||
    { echo "FAIL: the install put $(wc -l <<<"$installed") files in $prefix:"; echo "$installed"; exit 1; }

# Staged over the installed copy.
install_into "$stage"
staged=$(files_in "$stage$prefix")
[ "$staged" = "$installed" ] || fail "the staged install holds other files than the plain one"
if uninstall ""; then
    fail "the uninstall without DESTDIR of an install into DESTDIR ran"
fi
[ "$(files_in "$prefix")" = "$installed" ] || fail "the uninstall without DESTDIR removed the installed copy"
[ "$(files_in "$stage$prefix")" = "$staged" ] || fail "the uninstall without DESTDIR removed the staged copy"
uninstall "$stage" || { cat "$work/uninstall.log"; fail "the uninstall with DESTDIR"; }
[ "$(files_in "$prefix")" = "$installed" ] || fail "the uninstall with DESTDIR removed the installed copy"
# Below the staged prefix: the folders above it may have any name, the
# build folder's too.
left=$( (cd "$stage$prefix" 2>/dev/null && find . -name '*trevik*') || true)
[ -z "$left" ] || fail "the uninstall with DESTDIR left behind: $left"
[ $status -ne 0 ] || echo "ok: DESTDIR=$stage uninstalled its staged copy alone, the installed one stays whole"

# The folders: those an install made go with the uninstall, those that
# were there before stay, even empty; a second install to the same place
# does not make the first one's folders the user's. Each case: the number
# of installs, the folders there before them (below the prefix; "." the
# prefix itself, - none).
folders_in() { (cd "$1" && find . -type d | LC_ALL=C sort); }
while read -r installs before; do
    rm -rf "$prefix"
    for folder in $before; do [ "$folder" = - ] || mkdir -p "$prefix/$folder"; done
    folders=$(folders_in "$work")
    for _ in $(seq "$installs"); do install_into ""; done
    uninstall "" || { cat "$work/uninstall.log"; fail "the uninstall after $installs installs onto: $before"; continue; }
    [ "$(folders_in "$work")" = "$folders" ] ||
        fail "after $installs installs onto \"$before\" and the uninstall, the folders are:
$(folders_in "$work")
instead of:
$folders"
    for file in install_manifest.txt install_destination.cmake; do
        [ ! -e "$build/$file" ] || fail "the uninstall left $build/$file, which describes no install any more"
    done
done <<'CASES'
1 -
1 . lib share share/doc
2 -
2 . lib/lv2
CASES
[ $status -ne 0 ] || echo "ok: the uninstall removed the folders each install made, and kept those there before"

# A file the uninstall cannot remove (here a folder in its place, which
# file(REMOVE) leaves, as it leaves another user's file): the uninstall
# fails, and the manifest stays for the uninstall that can.
install_into ""
stuck=$prefix/lib/lv2/trevik_3_band_eq.lv2/manifest.ttl
rm "$stuck" && mkdir -p "$stuck/inside"
if uninstall ""; then
    fail "the uninstall ran though it could not remove $stuck"
fi
grep -q "Could not remove" "$work/uninstall.log" || fail "the uninstall did not say what it could not remove"
[ -f "$build/install_manifest.txt" ] || fail "the uninstall that could not remove $stuck deleted the manifest"
rm -r "$stuck"
[ $status -ne 0 ] || echo "ok: an uninstall that could not remove a file failed and kept the manifest"

# A manifest naming a file outside the prefix.
install_into ""
mkdir -p "$work/outside"
echo kept >"$work/outside/kept.ttl"
printf '\n%s\n' "$work/outside/kept.ttl" >>"$build/install_manifest.txt"  # CMake ends its last line with none
if uninstall ""; then
    fail "the uninstall of a manifest naming $work/outside/kept.ttl ran"
fi
[ -f "$work/outside/kept.ttl" ] || fail "the uninstall removed $work/outside/kept.ttl, outside the prefix $prefix"
[ "$(files_in "$prefix")" = "$installed" ] || fail "the refused uninstall removed files from $prefix"
[ $status -ne 0 ] || echo "ok: a manifest naming a file outside $prefix removed nothing: the uninstall refused it"
exit $status
