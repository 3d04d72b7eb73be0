#!/usr/bin/env python3
"""The module's audio path calls nothing outside the module, and does not
ask the processor what it is: from the descriptor's run and each version of
the loop (which run reaches through the version chosen when the module was
loaded), no call or jump, followed through the module's own functions,
reaches a function in the procedure linkage table (another library's: the
C library's getauxval, say) or an instruction that reads the processor's
identity (x86's cpuid). Read from the module's disassembly; an indirect call
is not followed.

Usage: check_run_path.py OBJDUMP MODULE
"""
import re
import subprocess
import sys

HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")
# What a hardened build (-fstack-protector-strong, as distributions build)
# calls only when a function finds its stack overwritten: it ends the
# process and never returns into the audio path.
ENDS_THE_PROCESS = {"__stack_chk_fail@plt"}
# A direct call or branch to a named place: x86's call and jmp, ARM's and
# AArch64's b and bl, POWER's b and bl, RISC-V's j, jal and call, s390x's
# brasl and jg, MIPS's jal and bal, each with any condition suffix.
TRANSFER = re.compile(r"\s(call|callq|jmp|jmpq|j[a-z]{1,3}|bl?x?(\.[a-z]+)?|bl?[a-z]{0,3}(\.w|\.n)?|jal|jalr|"
                      r"brasl|jg[a-z]*|bal)\s+(0x)?[0-9a-f]+\s+<([^>+]+)(\+0x[0-9a-f]+)?>")
READS_PROCESSOR = re.compile(r"\scpuid\b|\smrs\s+\w+,\s*midr_el1\b")


def functions(listing):
    body, name = {}, None
    for line in listing.splitlines():
        header = HEADER.match(line)
        if header:
            name = header.group(2)
            body[name] = []
        elif name is not None and line.strip():
            body[name].append(line)
    return body


def main():
    objdump, module = sys.argv[1:3]
    listing = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", module], check=True,
                             capture_output=True, text=True).stdout
    body = functions(listing)
    roots = [n for n in body if re.search(r"::run\(void\*, unsigned int\)$|::run_block_loop\(", n)]
    if not any(n.endswith("::run(void*, unsigned int)") for n in roots) or len(roots) < 2:
        print(f"FAIL: the descriptor's run and the loop's versions not found in {module}")
        return 1
    seen, todo, faults = set(), list(roots), []
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for line in body.get(name, []):
            if READS_PROCESSOR.search(line):
                faults.append(f"{name} reads the processor: {line.strip()}")
            transfer = TRANSFER.search(line)
            if not transfer:
                continue
            target = transfer.group(5)
            if target in ENDS_THE_PROCESS:
                continue
            if "@plt" in target:
                faults.append(f"{name} calls {target}, outside the module")
            elif target in body and target != name:
                todo.append(target)
    for fault in faults:
        print("FAIL:", fault)
    if not faults:
        print(f"ok: {len(seen)} functions from run and the loop's versions, none calling out: "
              + ", ".join(sorted(seen)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
