#!/usr/bin/python3
"""Cycles per sample of a plugin's per-sample loop on llvm-mca's core models.

The loop is read from the module's own disassembly, so what is modelled is
what ships: the function is named by its (demangled) name or, in a stripped module,
by its range of offsets (bench/run_extent prints it), and its loop is the
innermost one closed by a conditional backward branch, the longest if there
are several. llvm-mca runs it for many iterations on each model; cycles per
iteration divided by the samples one iteration handles (read from the
stride of its first load's address) is the cost per sample. It is a model of
each core, not a measurement on one.

  loop_cycles.py --arch aarch64|x86_64 --module M (--function REGEX | --range START:END)
                 [--mcpu cortex-a53,...] [--objdump TOOL] [--llvm-mca TOOL]
                 [--show-loop]

Prints one line per model: mcpu, cycles per sample, llvm-mca's block
reciprocal throughput per sample, instructions per sample; with no --mcpu,
the instructions per sample alone (no llvm-mca needed).

With --block N, a function that runs a block of N samples one loop after
another, each iteration a sample (the short-block path), is modelled as a
whole: its code outside the loops once and each loop's body N times, in
order, without the branches, in one pass of llvm-mca. Prints one line per
model: mcpu, cycles per sample at that block size.
"""

import argparse
import re
import subprocess
import sys

ITERATIONS = 1000


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def function_range(args):
    """[start, end) of the function to read."""
    if args.function:
        found = []
        for line in run(["nm", "-S", "-C", "--defined-only", args.module]).splitlines():
            fields = line.split(maxsplit=3)
            if len(fields) == 4 and re.search(args.function, fields[3]):
                start = int(fields[0], 16)
                found.append((start, start + int(fields[1], 16)))
        if len(found) != 1:
            sys.exit(f"{len(found)} functions match {args.function} in {args.module}")
        return found[0]
    start, end = args.range.split(":")
    return int(start, 16), int(end, 16)


def disassemble(args, start, end):
    """(address, instruction text) pairs, comments and symbol names removed."""
    text = run([args.objdump, "-d", "--no-show-raw-insn", f"--start-address={start:#x}",
                f"--stop-address={end:#x}", args.module])
    code = []
    for line in text.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\t(.*)$", line)
        if not m:
            continue
        instruction = re.sub(r"\s*#.*$" if args.arch == "x86_64" else r"\s*//.*$", "", m.group(2))
        instruction = re.sub(r"\s*<[^>]*>$", "", instruction).strip()
        if instruction:
            code.append((int(m.group(1), 16), instruction))
    return code


def branch_target(arch, instruction):
    """Target of a conditional branch, or None."""
    mnemonic = instruction.split()[0]
    if arch == "x86_64":
        conditional = mnemonic.startswith("j") and mnemonic not in ("jmp", "jmpq")
    else:
        conditional = mnemonic.startswith("b.") or mnemonic in ("cbz", "cbnz", "tbz", "tbnz")
    if not conditional:
        return None
    return int(re.split(r"[\s,]+", instruction)[-1], 16)


def find_loop(arch, code):
    loops = []
    for i, (address, instruction) in enumerate(code):
        target = branch_target(arch, instruction)
        if target is not None and code[0][0] <= target < address:
            first = next(j for j, (a, _) in enumerate(code) if a >= target)
            loops.append((first, i))
    innermost = [(a, b) for a, b in loops if not any(a <= c and d <= b and (c, d) != (a, b) for c, d in loops)]
    if not innermost:
        sys.exit("no loop in the function")
    first, last = max(innermost, key=lambda loop: loop[1] - loop[0])
    body = [instruction for _, instruction in code[first:last + 1]]
    for k, instruction in enumerate(body):
        target = branch_target(arch, instruction)
        if target is not None:
            # llvm-mca needs labels, not addresses.
            label = "loop" if target == code[first][0] else "inside"
            body[k] = re.sub(r"[0-9a-f]+$", label, instruction)
    return body


def register_number(arch, name):
    """A register's name for both its 32- and 64-bit forms."""
    if arch == "x86_64":
        name = name.lstrip("%")
        name = re.sub(r"^r(\d+)[dwb]$", r"r\1", name)
        return re.sub(r"^e([a-z]{2})$", r"r\1", name)
    return name[1:]


def samples_per_iteration(arch, body):
    """Samples one iteration handles, from the step of the induction variable
    that the loop's closing comparison tests: in floats where it indexes
    floats (scaled by 4), in bytes where it is a byte offset or an address,
    otherwise a count of samples. Registers copied from it, or offset from
    it by a constant, count as it."""
    if arch == "x86_64":
        add = r"add[lq]?\s+\$0x([0-9a-f]+),(%\w+)$"
        compare = r"cmp[lq]?\s+(%\w+),(%\w+)$"
        copy = r"(?:mov[lq]?\s+|lea[lq]?\s+-?(?:0x[0-9a-f]+)?\()(%\w+)\)?,(%\w+)$"
        scaled = r"\(%\w*,(%\w+),4\)"
        unscaled = r"\((%\w+)(?:,(%\w+),1)?\)"
    else:
        add = r"add\s+([xw]\d+), ([xw]\d+), #0x([0-9a-f]+)$"
        compare = r"cmp\s+([xw]\d+), ([xw]\d+)$"
        copy = r"(?:mov|add|sub)\s+([xw]\d+), ([xw]\d+)(?:, #0x[0-9a-f]+)?$"
        scaled = r"\[x\d+, ([xw]\d+), (?:lsl|uxtw|sxtw) #2\]"
        unscaled = r"\[(x\d+)(?:, ([xw]\d+)\])?"
    name = lambda r: register_number(arch, r)
    steps = {}
    for instruction in body:
        a = re.match(add, instruction)
        if arch == "x86_64":
            lea = re.match(r"lea[lq]?\s+0x([0-9a-f]+)\((%\w+)\),(%\w+)$", instruction)
            if lea and name(lea.group(2)) == name(lea.group(3)):  # lea k(r), r: r += k
                steps[name(lea.group(3))] = int(lea.group(1), 16)
        if a and arch == "x86_64":
            steps[name(a.group(2))] = int(a.group(1), 16)
        elif a and a.group(1) == a.group(2):
            steps[name(a.group(1))] = int(a.group(3), 16)
    compared = [c for i in body if (c := re.match(compare, i))]
    induction = [name(r) for r in (compared[-1].groups() if compared else ()) if name(r) in steps]
    if not induction:
        sys.exit("cannot tell how many samples one iteration handles")
    variable = induction[0]
    copies = {variable}
    for instruction in body:
        c = re.match(copy, instruction)
        if c:
            source, target = (c.group(1), c.group(2)) if arch == "x86_64" else (c.group(2), c.group(1))
            if name(source) in copies:
                copies.add(name(target))
    text = "\n".join(body)
    if copies & {name(r) for r in re.findall(scaled, text)}:
        return steps[variable]
    if copies & {name(r) for match in re.findall(unscaled, text) for r in match if r}:
        return steps[variable] // 4
    return steps[variable]


def straight_block(arch, code, n):
    """The function as one block of n samples runs it: each innermost loop's
    body n times, the code around the loops once, branches left out."""
    loops = []
    for i, (address, instruction) in enumerate(code):
        target = branch_target(arch, instruction)
        if target is not None and code[0][0] <= target < address:
            loops.append((next(j for j, (a, _) in enumerate(code) if a >= target), i))
    if not loops:
        sys.exit("no loop in the function")
    is_branch = (lambda i: i.split()[0].startswith("j") or i.split()[0] in ("ret", "retq")) if arch == "x86_64" \
        else (lambda i: re.match(r"(b|bl|br|ret|b\.\w+|cbn?z|tbn?z)$", i.split()[0]) is not None)
    text, at = [], 0
    for first, last in sorted(loops):
        text += [i for _, i in code[at:first]]
        text += [i for _, i in code[first:last + 1]] * n
        at = last + 1
    text += [i for _, i in code[at:]]
    # An address in a page-relative load is an operand llvm-mca cannot parse:
    # the same register loaded with a constant costs the same.
    text = [re.sub(r"^adrp?\s+(x\d+),.*$", r"mov \1, #0", i) for i in text]
    return [i for i in text if not is_branch(i)]


def model(args, body, mcpu):
    triple = "aarch64" if args.arch == "aarch64" else "x86_64"
    source = "loop:\n" + "".join(f"\t{instruction}\n" for instruction in body)
    if any("inside" in instruction for instruction in body):
        source += "inside:\n"
    report = subprocess.run([args.llvm_mca, f"-mtriple={triple}", f"-mcpu={mcpu}", f"-iterations={ITERATIONS}"],
                            input=source, check=True, capture_output=True, text=True).stdout
    cycles = int(re.search(r"Total Cycles:\s+(\d+)", report).group(1))
    bound = float(re.search(r"Block RThroughput:\s+([\d.]+)", report).group(1))
    return cycles / ITERATIONS, bound


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=["aarch64", "x86_64"], required=True)
    parser.add_argument("--module", required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--function", help="a regular expression matching one demangled name")
    where.add_argument("--range", help="START:END, hex offsets into the module")
    parser.add_argument("--mcpu")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--llvm-mca", default="llvm-mca-19")
    parser.add_argument("--show-loop", action="store_true")
    parser.add_argument("--block", type=int, help="model a block of this many samples through the whole function")
    args = parser.parse_args()

    if args.block:
        code = straight_block(args.arch, disassemble(args, *function_range(args)), args.block)
        triple = "aarch64" if args.arch == "aarch64" else "x86_64"
        for mcpu in args.mcpu.split(","):
            report = subprocess.run([args.llvm_mca, f"-mtriple={triple}", f"-mcpu={mcpu}", "-iterations=1"],
                                    input="".join(f"\t{i}\n" for i in code), check=True, capture_output=True,
                                    text=True).stdout
            cycles = int(re.search(r"Total Cycles:\s+(\d+)", report).group(1))
            print(f"{mcpu} {cycles / args.block:.1f}")
        return
    body = find_loop(args.arch, disassemble(args, *function_range(args)))
    samples = samples_per_iteration(args.arch, body)
    if args.show_loop:
        print(f"# {len(body)} instructions, {samples} samples per iteration")
        print("\n".join(body))
    if not args.mcpu:
        print(f"{len(body) / samples:.1f}")
        return
    for mcpu in args.mcpu.split(","):
        cycles, bound = model(args, body, mcpu)
        print(f"{mcpu} {cycles / samples:.1f} {bound / samples:.1f} {len(body) / samples:.1f}")


if __name__ == "__main__":
    main()
