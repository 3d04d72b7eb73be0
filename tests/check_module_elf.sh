#!/bin/sh
# The module as a host's dynamic loader sees it: the expected machine, one
# exported symbol, nothing needed beyond libc and libm, no text relocations.
# Usage: check_module_elf.sh READELF MODULE MACHINE
set -u
readelf=$1 module=$2 machine=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

"$readelf" -h "$module" | grep -q "Machine: *.*$machine" ||
    fail "machine is not $machine: $("$readelf" -h "$module" | grep Machine)"

# Defined dynamic symbols, other than the section and file entries.
exports=$("$readelf" --dyn-syms -W "$module" |
    awk '$7 != "UND" && $7 != "Ndx" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") { print $8 }')
[ "$exports" = "lv2_descriptor" ] || fail "exports are not exactly lv2_descriptor: $exports"

"$readelf" --dyn-syms -W "$module" | grep -E 'GLIBCXX|CXXABI|GCC_[0-9]' &&
    fail "the module uses the C++ runtime or libgcc_s"

needed=$("$readelf" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
    case $lib in
        libc.so.6 | libm.so.6) ;;
        *) fail "needs $lib" ;;
    esac
done

"$readelf" -d "$module" | grep -q TEXTREL && fail "has text relocations"

[ $status -eq 0 ] && echo "ok: $machine, exports lv2_descriptor only, needs: $needed"
exit $status
