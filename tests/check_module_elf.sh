#!/bin/sh
# The module as a host's dynamic loader sees it: the expected machine, one
# exported symbol, nothing needed beyond the C library, no text relocations,
# and not crtfastmath.o, whose constructor would set flush-to-zero for the
# whole host. The C library is libc, libm and glibc's own dynamic loader:
# with -fstack-protector-strong (distributions' hardening) an AArch64,
# 32-bit ARM or MIPS module reads its canary from __stack_chk_guard, which
# glibc defines in the loader; the loader is in the same package as libc
# (libc6) and in every dynamically linked process before any module.
# Usage: check_module_elf.sh READELF MODULE MACHINE
set -u
readelf=$1 module=$2 machine=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

"$readelf" -h "$module" | grep -q "Machine: *.*$machine" ||
    fail "machine is not $machine: $("$readelf" -h "$module" | grep Machine)"

# Defined dynamic symbols, other than the section and file entries (POWER's
# ELFv2 adds a "[<localentry>: N]" column, taken out).
exports=$("$readelf" --dyn-syms -W "$module" | sed 's/\[<localentry>: [0-9]*\]//' |
    awk '$7 != "UND" && $7 != "Ndx" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") { print $8 }')
[ "$exports" = "lv2_descriptor" ] || fail "exports are not exactly lv2_descriptor: $exports"

"$readelf" --dyn-syms -W "$module" | grep -E 'GLIBCXX|CXXABI|GCC_[0-9]' &&
    fail "the module uses the C++ runtime or libgcc_s"

needed=$("$readelf" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
    case $lib in
        libc.so.6 | libm.so.6 | ld-linux-aarch64.so.1 | ld-linux-x86-64.so.2 | ld-linux-armhf.so.3 | \
            ld-linux-riscv64-lp64d.so.1 | ld64.so.2 | ld64.so.1 | ld-linux.so.2 | ld-linux.so.3 | ld.so.1) ;;
        *) fail "needs $lib" ;;
    esac
done

"$readelf" -d "$module" | grep -q TEXTREL && fail "has text relocations"

# crtfastmath.o's constructor, in the symbol table of a module not stripped
# (the build's own).
"$readelf" -s -W "$module" | grep -q -w set_fast_math && fail "links crtfastmath.o (set_fast_math)"

[ $status -eq 0 ] && echo "ok: $machine, exports lv2_descriptor only, needs: $(printf '%s\n' "$needed" | paste -sd ' ')"
exit $status
