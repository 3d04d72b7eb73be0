#!/usr/bin/env python3
"""The module's audio path calls nothing outside the module, and does not
ask the processor what it is: from the descriptor's run and each version of
the loop (which run reaches through the version chosen when the module was
loaded), no call or jump, followed through the module's own functions,
reaches a function in the procedure linkage table (another library's: the
C library's getauxval, say) or an instruction that reads the processor's
identity (x86's cpuid). Read from the module's disassembly, where every
place an instruction names is followed; an indirect call through a
register is not.

Usage: check_run_path.py OBJDUMP MODULE
"""
import re
import subprocess
import sys

HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")
# Every place an instruction names, a call's or a branch's target or an
# address it loads: objdump writes each as <NAME> or <NAME+0xOFFSET>.
PLACE = re.compile(r"<([^<>+]+)(\+0x[0-9a-f]+)?>")
# What hardened builds call on a failure path that ends the process, never
# on a block's way: the stack protector's report of a smashed stack.
ENDS_THE_PROCESS = {"__stack_chk_fail@plt"}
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
            for place in PLACE.finditer(line):
                target = place.group(1)
                if "@plt" in target:
                    if target not in ENDS_THE_PROCESS:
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
