#!/usr/bin/python3
"""Cycles per sample of a plugin's per-sample loop on llvm-mca's core models.

The loop is read from the module's own disassembly, so what is modelled is
what ships: the function is named by its (demangled) name or, in a stripped module,
by its range of offsets (bench/run_extent prints it). Its loop is the one
that handles the most samples an iteration (the others run a block's
remainder), read as one iteration runs: from its head back to it,
following jumps, and running each counted loop inside it (a turn's steps
that the compiler did not unroll, at -O2 or in clang's builds) as often as
it counts. llvm-mca runs that path for many iterations on each model;
cycles per iteration divided by the samples one iteration handles (read
from the stride of the pointer its closing comparison tests) is the cost
per sample. It is a model of each core, not a measurement on one.

On 32-bit ARM (arm: Thumb-2 as Debian's armhf builds it, or ARM code) the
range of a stripped module may be given as run_extent prints it, with the
Thumb bit set; literal pools are left out, and the instructions a core
model has no timing for (IT and NOP on the Cortex-A9 model) are left out
of the model but counted in the instructions per sample.

  loop_cycles.py --arch aarch64|arm|x86_64 --module M (--function REGEX | --range START:END)
                 [--mcpu cortex-a53,...] [--objdump TOOL] [--llvm-mca TOOL]
                 [--show-loop]
  loop_cycles.py --arch aarch64|arm|x86_64 --disassembly LISTING --function REGEX [--show-loop]

Prints one line per model: mcpu, cycles per sample, llvm-mca's block
reciprocal throughput per sample, instructions per sample; with no --mcpu,
the instructions per sample alone (no llvm-mca needed).
"""

import argparse
import re
import subprocess
import sys

ITERATIONS = 1000


def triple(args):
    """llvm-mca's target. On 32-bit ARM, Thumb-2 or ARM code as the module
    has it, with the features that let it parse both versions' instructions
    whatever the core (their timing is the core model's), and what a model
    has no timing for left out."""
    if args.arch != "arm":
        return [f"-mtriple={args.arch}"]
    return [f"-mtriple={'thumbv7' if args.thumb else 'armv7'}-linux-gnueabihf", "-mattr=+neon,+vfp4",
            "-skip-unsupported-instructions=lack-sched"]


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
    """(address, instruction text) pairs of the module's code in [start, end)."""
    # On 32-bit ARM a Thumb function's address has bit 0 set; a stripped
    # module has no mapping symbols to tell its code from ARM code.
    thumb = ["-M", "force-thumb"] if args.arch == "arm" and start & 1 else []
    args.thumb = bool(thumb)
    start, end = (start & ~1, end & ~1) if args.arch == "arm" else (start, end)
    text = run([args.objdump, "-d", "--no-show-raw-insn", *thumb, f"--start-address={start:#x}",
                f"--stop-address={end:#x}", args.module])
    return instructions(args.arch, text)


def listed_function(args):
    """The function's instructions, as disassemble gives them, from a saved
    listing (objdump -d -C --no-show-raw-insn): the one function whose
    name matches."""
    with open(args.disassembly) as listing:
        text = listing.read()
    functions = re.split(r"^[0-9a-f]+ <(.+)>:$", text, flags=re.MULTILINE)[1:]
    found = [code for name, code in zip(functions[::2], functions[1::2]) if re.search(args.function, name)]
    if len(found) != 1:
        sys.exit(f"{len(found)} functions match {args.function} in {args.disassembly}")
    return instructions(args.arch, found[0])


def instructions(arch, text):
    """(address, instruction text) pairs of objdump's listing, comments and
    symbol names removed."""
    comment = {"x86_64": r"\s*#.*$", "aarch64": r"\s*//.*$", "arm": r"\s*@.*$"}[arch]
    code = []
    for line in text.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\t(.*)$", line)
        if not m:
            continue
        # Symbols first: on 32-bit ARM a comment starts with @, as in name@plt.
        instruction = re.sub(r"\s*<[^>]*>", "", m.group(2))
        instruction = re.sub(comment, "", instruction).strip()
        if arch == "arm":
            if instruction.startswith("."):  # a literal pool's data
                continue
            # GNU's spelling of an alignment and of a list of all lanes, in LLVM's.
            instruction = re.sub(r"\[(\w+) :(\d+)\]", r"[\1:\2]", instruction)
            instruction = re.sub(r"\{(d\d+)\[\]-(d\d+)\[\]\}", r"{\1[], \2[]}", instruction)
            # and a load or store with a negative offset or a write-back without
            # the wide form's suffix (they have no narrow one): LLVM refuses the
            # first so, and its Cortex-A9 model fails on the second.
            instruction = re.sub(r"^((?:ld|st)r\w*)\.w(\s.*(?:, #-\d+\]|\], #-?\d+|\]!))$", r"\1\2", instruction)
            # A VFP constant as GNU writes it, its 8-bit encoding, as the number.
            instruction = re.sub(r"^(vmov\.f(?:32|64)\s+[sd]\d+, )#(\d+)$",
                                 lambda m: f"{m.group(1)}#{vfp_constant(int(m.group(2)))!r}", instruction)
        if instruction:
            code.append((int(m.group(1), 16), instruction))
    return code


def vfp_constant(imm8):
    """The number a VFP vmov's 8-bit constant encodes: sign, a 3-bit
    exponent from -3 to 4, a 4-bit fraction."""
    exponent = ((imm8 >> 4) & 7) ^ 4
    return (-1.0 if imm8 & 0x80 else 1.0) * (16 + (imm8 & 15)) / 16 * 2.0 ** (exponent - 3)


def branch(arch, instruction):
    """(target, conditional) of a direct branch, or None."""
    mnemonic = instruction.split()[0]
    if arch == "x86_64":
        if not mnemonic.startswith("j") or "*" in instruction:
            return None
        conditional = mnemonic not in ("jmp", "jmpq")
    elif arch == "arm":
        if not re.fullmatch(r"b(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?(\.[nw])?|cbn?z", mnemonic):
            return None
        conditional = mnemonic not in ("b", "b.n", "b.w")
    else:
        if not (mnemonic.startswith("b.") or mnemonic in ("b", "cbz", "cbnz", "tbz", "tbnz")):
            return None
        conditional = mnemonic != "b"
    return int(re.split(r"[\s,]+", instruction)[-1], 16), conditional


# Conditions on the flags of a comparison of a with b (or of a result a with 0).
CONDITIONS = {
    "e": lambda a, b, s: a == b, "z": lambda a, b, s: a == b, "eq": lambda a, b, s: a == b,
    "ne": lambda a, b, s: a != b, "nz": lambda a, b, s: a != b,
    "b": lambda a, b, s: a < b, "c": lambda a, b, s: a < b, "nae": lambda a, b, s: a < b,
    "lo": lambda a, b, s: a < b, "cc": lambda a, b, s: a < b,
    "ae": lambda a, b, s: a >= b, "nb": lambda a, b, s: a >= b, "nc": lambda a, b, s: a >= b,
    "hs": lambda a, b, s: a >= b, "cs": lambda a, b, s: a >= b,
    "a": lambda a, b, s: a > b, "nbe": lambda a, b, s: a > b, "hi": lambda a, b, s: a > b,
    "be": lambda a, b, s: a <= b, "na": lambda a, b, s: a <= b, "ls": lambda a, b, s: a <= b,
    "l": lambda a, b, s: s(a) < s(b), "lt": lambda a, b, s: s(a) < s(b),
    "ge": lambda a, b, s: s(a) >= s(b), "nl": lambda a, b, s: s(a) >= s(b),
    "g": lambda a, b, s: s(a) > s(b), "gt": lambda a, b, s: s(a) > s(b),
    "le": lambda a, b, s: s(a) <= s(b), "ng": lambda a, b, s: s(a) <= s(b),
}


def signed(v):
    return v - (1 << 64) if v >= 1 << 63 else v


def signed32(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def integer(text):
    return int(text, 16) if text.startswith(("0x", "-0x")) else int(text)


class Counters:
    """The integer registers that hold known constants on a path through the
    code, and the flags of the last comparison of one: enough to follow a
    loop counted from a constant to a constant."""

    def __init__(self, arch):
        self.arch, self.values, self.flags = arch, {}, None
        # 32-bit ARM keeps a counter on the stack when registers run out:
        # the words stored there, by offset from the stack pointer at
        # entry, and that pointer's depth below it.
        self.stack, self.depth = {}, 0

    def step(self, instruction):
        arch, values = self.arch, self.values
        mnemonic, _, rest = instruction.replace("\t", " ").partition(" ")
        operands = [o.strip() for o in re.split(r",(?![^(\[]*[)\]])", rest.strip())] if rest.strip() else []
        regs = [register_number(arch, o) if is_register(arch, o) else None for o in operands]
        if arch == "x86_64":
            imm = lambda o: integer(o[1:]) if o.startswith("$") else None
            dest = regs[-1] if operands and mnemonic.rstrip("lq") not in ("cmp", "test", "push") else None
            base = mnemonic.rstrip("lqwb") if mnemonic not in ("mov", "movl", "movq") else "mov"
            known = values.get(dest)
            new = None
            if base == "xor" and len(regs) == 2 and regs[0] == regs[1] and regs[0]:
                new = 0
            elif base == "mov" and len(operands) == 2 and imm(operands[0]) is not None:
                new = imm(operands[0])
            elif base in ("add", "sub") and len(operands) == 2 and imm(operands[0]) is not None and known is not None:
                new = known + imm(operands[0]) * (1 if base == "add" else -1)
                self.flags = (new % (1 << 64), 0)
            elif base in ("inc", "dec") and known is not None:
                new = known + (1 if base == "inc" else -1)
                self.flags = (new % (1 << 64), 0)
            elif base == "cmp" and len(operands) == 2:
                a, b = values.get(regs[1]), imm(operands[0])
                self.flags = (a % (1 << 64), b % (1 << 64)) if a is not None and b is not None else None
            if dest:
                if new is None:
                    values.pop(dest, None)
                else:
                    values[dest] = new
            return
        if arch == "arm":
            self.step_arm(re.sub(r"\.[nw]$", "", mnemonic), operands, regs)
            return
        dest = regs[0] if operands and not mnemonic.startswith(("cmp", "cmn", "tst", "st", "b", "cb", "tb")) else None
        imm = lambda o: integer(o[1:]) if o.startswith("#") else (0 if o in ("xzr", "wzr") else None)
        new = None
        if mnemonic == "mov" and len(operands) == 2 and imm(operands[1]) is not None:
            new = imm(operands[1])
        elif mnemonic in ("add", "sub", "adds", "subs") and len(operands) == 3 and imm(operands[2]) is not None \
                and values.get(regs[1]) is not None:
            old, k = values[regs[1]], imm(operands[2])
            new = old + k if mnemonic.startswith("add") else old - k
            if mnemonic == "subs":
                self.flags = (old % (1 << 64), k % (1 << 64))
        elif mnemonic == "cmp" and len(operands) == 2:
            a, b = values.get(regs[0]), imm(operands[1])
            self.flags = (a % (1 << 64), b % (1 << 64)) if a is not None and b is not None else None
        elif mnemonic in ("cmp", "cmn", "subs", "adds", "tst"):
            self.flags = None
        if dest:
            if new is None:
                values.pop(dest, None)
            else:
                values[dest] = new

    def step_arm(self, mnemonic, operands, regs):
        values = self.values
        imm = lambda o: integer(o[1:]) if o.startswith("#") else None
        text = ", ".join(operands)
        listed = lambda: [register_number("arm", r) for r in re.findall(r"\b(r\d+|sb|sl|fp|ip|lr)\b",
                                                                         text[text.find("{"):] if "{" in text else "")]
        # A base register moved on by a load or store is no longer known.
        for moved in re.findall(r"\[(\w+)(?:, #-?\d+)?\]!|(\w+)!|\[(\w+)\], ", text):
            values.pop(register_number("arm", "".join(moved)), None)
        if re.fullmatch(r"(?:stmdb|ldmia)(?:\.w)?", mnemonic) and operands[0] == "sp!":
            mnemonic, operands = ("push" if mnemonic.startswith("st") else "pop"), operands[1:]
        if mnemonic in ("push", "pop", "vpush", "vpop"):
            size = 8 if mnemonic.startswith("v") and operands[0][1] == "d" else 4
            first, _, last = operands[0].strip("{}").partition("-")
            count = (int(last[1:]) - int(first[1:]) + 1) if last else len(operands)
            self.depth += size * count * (1 if mnemonic.endswith("pop") else -1)
            if mnemonic == "pop":
                for r in listed():
                    values.pop(r, None)
            return
        if mnemonic in ("add", "sub") and regs[0] == "sp" and imm(operands[-1]) is not None:
            self.depth += imm(operands[-1]) * (1 if mnemonic == "add" else -1)
            return
        slot = re.fullmatch(r"\[sp(?:, #(-?\d+))?\]", operands[1]) if len(operands) == 2 else None
        if mnemonic in ("str", "ldr") and slot:
            at = self.depth + int(slot.group(1) or 0)
            if mnemonic == "str":
                if values.get(regs[0]) is None:
                    self.stack.pop(at, None)
                else:
                    self.stack[at] = values[regs[0]]
                return
            new = self.stack.get(at)
        elif mnemonic.startswith(("cmp", "cmn", "tst", "teq")):
            a = values.get(regs[0])
            b = imm(operands[1]) if imm(operands[1]) is not None else values.get(regs[1])
            self.flags = (a % (1 << 32), b % (1 << 32)) if mnemonic == "cmp" and None not in (a, b) else None
            return
        elif mnemonic.startswith(("st", "vst", "it", "nop")) or re.fullmatch(r"b\w{0,2}|cbn?z|blx?|bx", mnemonic) \
                and mnemonic not in ("bic", "bfi", "bfc") or not regs or regs[0] is None:
            if mnemonic in ("bl", "blx"):  # a call: the registers it may change
                for r in ("r0", "r1", "r2", "r3", "r12", "r14"):
                    values.pop(r, None)
            for r in listed():  # ldm's registers
                values.pop(r, None)
            return
        else:
            new = None
            source = values.get(regs[1]) if len(operands) == 3 else values.get(regs[0])
            k = imm(operands[-1])
            if mnemonic in ("mov", "movs", "movw") and len(operands) == 2:
                new = k if k is not None else values.get(regs[1])
            elif mnemonic in ("add", "adds", "sub", "subs") and k is not None and source is not None:
                new = source + k if mnemonic.startswith("add") else source - k
                if mnemonic.endswith("s"):
                    self.flags = (source % (1 << 32), k % (1 << 32)) if mnemonic == "subs" else None
            elif mnemonic.endswith("s"):
                self.flags = None
        if new is None:
            values.pop(regs[0], None)
        else:
            values[regs[0]] = new

    def taken(self, instruction):
        """Whether a conditional branch is taken, or None if it depends on
        something other than known constants."""
        mnemonic = re.sub(r"\.[nw]$", "", instruction.split()[0]) if self.arch == "arm" else instruction.split()[0]
        if mnemonic in ("cbz", "cbnz"):
            value = self.values.get(register_number(self.arch, instruction.split()[1].rstrip(",")))
            return None if value is None else (value == 0) == (mnemonic == "cbz")
        condition = mnemonic[1:] if self.arch in ("x86_64", "arm") else mnemonic[2:]
        if self.flags is None or condition not in CONDITIONS:
            return None
        return CONDITIONS[condition](*self.flags, signed32 if self.arch == "arm" else signed)


def is_register(arch, operand):
    if arch == "x86_64":
        return re.fullmatch(r"%[a-z0-9]+", operand) is not None and not operand.startswith(("%xmm", "%ymm", "%zmm"))
    if arch == "arm":
        return re.fullmatch(r"r\d+|sb|sl|fp|ip|lr|sp", operand.rstrip("!")) is not None
    return re.fullmatch(r"[xw](\d+|zr)|sp", operand) is not None


def iteration(arch, code, head):
    """The instructions one iteration of the loop that starts at code[head]
    runs, in order: from its head back to it, following jumps, running each
    counted loop inside it (a counter from a constant to a constant) as many
    times as it counts. A branch that depends on anything else is taken
    where it goes back (the loop goes on) and not where it goes forward (its
    exits); None if the path does not come back to the head."""
    where = {address: i for i, (address, _) in enumerate(code)}
    counters = Counters(arch)
    path, i = [], head
    while len(path) < 50000:
        address, instruction = code[i]
        path.append(instruction)
        counters.step(instruction)
        jump = branch(arch, instruction)
        go = None
        if jump:
            target, conditional = jump
            taken = counters.taken(instruction) if conditional else True
            if taken is None:
                taken = target <= address
            if taken:
                if target not in where:
                    return None
                go = where[target]
        if go is None:
            go = i + 1
            if go == len(code):
                return None
        if go == head:
            return path
        i = go
    return None


def find_loop(arch, code):
    """The loop that handles the most samples an iteration (the one that
    runs a block's body; the others take its remainder), as one iteration's
    instructions, and its samples an iteration."""
    heads = sorted({where for address, instruction in code
                    if (jump := branch(arch, instruction)) and code[0][0] <= jump[0] <= address
                    for where, (a, _) in enumerate(code) if a == jump[0]})
    loops = []
    for head in heads:
        path = iteration(arch, code, head)
        samples = path and samples_per_iteration(arch, path)
        if samples:
            loops.append((samples, len(path), path))
    if not loops:
        if not heads:
            sys.exit("no loop in the function")
        calls = any(instruction.split()[0] in ("call", "callq", "bl", "blx") for _, instruction in code)
        sys.exit("cannot tell how many samples one iteration handles"
                 + (" (the function calls out: its steps are not inlined)" if calls else ""))
    samples, _, path = max(loops, key=lambda loop: (loop[0], loop[1]))
    body = []
    for instruction in path:
        if branch(arch, instruction):
            # llvm-mca needs labels, not addresses; it runs the path as written.
            instruction = re.sub(r"[0-9a-f]+$", "inside", instruction)
        body.append(instruction)
    return body, samples


def register_number(arch, name):
    """A register's name for both its 32- and 64-bit forms."""
    if arch == "x86_64":
        name = name.lstrip("%")
        name = re.sub(r"^r(\d+)[dwb]$", r"r\1", name)
        return re.sub(r"^e([a-z]{2})$", r"r\1", name)
    if arch == "arm":
        name = name.rstrip("!")
        return {"sb": "r9", "sl": "r10", "fp": "r11", "ip": "r12", "lr": "r14"}.get(name, name)
    return name[1:]


# Per architecture, what samples_per_iteration reads: an add of a constant
# to a register, the closing comparison, a copy (or constant offset) of a
# register, an address scaled by 4 and one not scaled.
ARM_REGISTER = r"(?:r\d+|sb|sl|fp|ip|lr)"
INDUCTION_PATTERNS = {
    "x86_64": (
        r"add[lq]?\s+\$0x([0-9a-f]+),(%\w+)$",
        r"cmp[lq]?\s+(%\w+),(%\w+)$",
        r"(?:mov[lq]?\s+|lea[lq]?\s+-?(?:0x[0-9a-f]+)?\()(%\w+)\)?,(%\w+)$",
        r"\(%\w*,(%\w+),4\)",
        r"\((%\w+)(?=[,)])|,(%\w+),1\)",
    ),
    "arm": (
        rf"(?:add|adds|sub|subs)(?:\.w)?\s+({ARM_REGISTER}), (?:({ARM_REGISTER}), )?#(-?\d+)$",
        rf"cmp(?:\.w)?\s+({ARM_REGISTER}), ({ARM_REGISTER})$",
        rf"(?:mov|movs|add|adds|sub|subs)(?:\.w)?\s+({ARM_REGISTER}), ({ARM_REGISTER})"
        rf"(?:, #-?\d+|, {ARM_REGISTER}(?:, \w+ #\d+)?)?$",
        rf"\[{ARM_REGISTER}, ({ARM_REGISTER}), lsl #2\]",
        rf"\[({ARM_REGISTER})(?::\d+)?[\],]|({ARM_REGISTER})!",
    ),
    "aarch64": (
        r"add\s+([xw]\d+), ([xw]\d+), #0x([0-9a-f]+)$",
        r"cmp\s+([xw]\d+), ([xw]\d+)$",
        r"(?:mov|add|sub)\s+([xw]\d+), ([xw]\d+)(?:, #0x[0-9a-f]+|, [xw]\d+(?:, [lsu]\w+ #\d)?)?$",
        r"\[x\d+, ([xw]\d+), (?:lsl|uxtw|sxtw) #2\]",
        r"\[(x\d+)(?:, ([xw]\d+)\])?",
    ),
}


def samples_per_iteration(arch, body):
    """Samples one iteration handles, from the step of the induction variable
    that the loop's closing comparison tests: in floats where it indexes
    floats (scaled by 4), in bytes where it is a byte offset or an address,
    otherwise a count of samples. Registers copied from it, or offset from
    it by a constant, count as it."""
    add, compare, copy, scaled, unscaled = INDUCTION_PATTERNS[arch]
    name = lambda r: register_number(arch, r)
    steps = {}
    for instruction in body:
        a = re.match(add, instruction)
        if arch == "x86_64":
            lea = re.match(r"lea[lq]?\s+0x([0-9a-f]+)\((%\w+)\),(%\w+)$", instruction)
            if lea and name(lea.group(2)) == name(lea.group(3)):  # lea k(r), r: r += k
                steps[name(lea.group(3))] = steps.get(name(lea.group(3)), 0) + int(lea.group(1), 16)
        if a and arch == "x86_64":
            steps[name(a.group(2))] = steps.get(name(a.group(2)), 0) + int(a.group(1), 16)
        elif arch == "arm":
            if a and (a.group(2) is None or name(a.group(2)) == name(a.group(1))):
                k = int(a.group(3)) * (-1 if a.group(0).startswith("sub") else 1)
                steps[name(a.group(1))] = steps.get(name(a.group(1)), 0) + k
            elif (k := arm_writeback(instruction)) is not None:
                steps[name(k[0])] = steps.get(name(k[0]), 0) + k[1]
        elif a and a.group(1) == a.group(2):
            steps[name(a.group(1))] = steps.get(name(a.group(1)), 0) + int(a.group(3), 16)
        else:  # a load or store that moves its base register on: [x, #k]! or [x], #k
            moved = re.search(r"\[(x\d+), #(-?(?:0x)?[0-9a-f]+)\]!|\[(x\d+)\], #(-?(?:0x)?[0-9a-f]+)$", instruction)
            if moved and arch == "aarch64":
                register, k = (moved.group(1), moved.group(2)) if moved.group(1) else (moved.group(3), moved.group(4))
                steps[name(register)] = steps.get(name(register), 0) + integer(k)
    compared = [c for i in body if (c := re.match(compare, i))]
    induction = [name(r) for r in (compared[-1].groups() if compared else ()) if name(r) in steps]
    if not induction:
        return None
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


def arm_writeback(instruction):
    """(register, bytes) by which a 32-bit ARM load or store moves its base
    register on, or None: by its offset ([r], #k or [r, #k]!), or by what it
    transfers (ldm r!, {...}; vld1 {...}, [r]!)."""
    mnemonic, _, operands = instruction.partition("\t")
    if m := re.search(r"\[(\w+)\], #(-?\d+)$|\[(\w+), #(-?\d+)\]!$", operands):
        return (m.group(1), int(m.group(2))) if m.group(1) else (m.group(3), int(m.group(4)))
    listed = re.search(r"\{([^}]*)\}", operands)
    if not listed:
        return None
    first, _, last = listed.group(1).partition("-")
    count = int(last[1:]) - int(first[1:]) + 1 if last else len(listed.group(1).split(","))
    multiple = re.match(r"v?(?:ld|st)m(?:ia)?(?:\.w)?$", mnemonic) and re.match(r"(\w+)!, ", operands)
    if multiple:
        return multiple.group(1), count * (8 if first.startswith("d") else 4)
    vector = re.match(r"v(?:ld|st)1\.(\d+)$", mnemonic)
    base = re.search(r"\[(\w+)(?::\d+)?\]!$", operands)
    if vector and base:
        # One element, to one lane or to all, or whole registers.
        return base.group(1), int(vector.group(1)) // 8 if "[" in first else count * 8
    return None


def labelled(arch, body):
    """The loop as llvm-mca's assembler takes it: its branches to a label
    within reach (Thumb-2's short branches reach a few hundred bytes, cbz
    forward only), where they go does not change what they cost."""
    if arch != "arm":
        source = "loop:\n" + "".join(f"\t{instruction}\n" for instruction in body)
        return source + ("inside:\n" if any(instruction.endswith("inside") for instruction in body) else "")
    lines, pending = ["loop:"], []
    for number, instruction in enumerate(body):
        jumps = instruction.endswith("inside")
        lines += [f"\t{instruction[:-len('inside')]}{number}f" if jumps else f"\t{instruction}"] + pending
        pending = []
        if jumps and instruction.startswith("cb"):  # past the next instruction
            pending = [f"{number}:"]
        elif jumps:
            lines.append(f"{number}:")
    return "\n".join(lines + pending) + "\n"


def model(args, body, mcpu):
    source = labelled(args.arch, body)
    report = subprocess.run([args.llvm_mca, *triple(args), f"-mcpu={mcpu}", f"-iterations={ITERATIONS}"],
                            input=source, check=True, capture_output=True, text=True).stdout
    cycles = int(re.search(r"Total Cycles:\s+(\d+)", report).group(1))
    bound = float(re.search(r"Block RThroughput:\s+([\d.]+)", report).group(1))
    return cycles / ITERATIONS, bound


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=["aarch64", "arm", "x86_64"], required=True)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--module")
    source.add_argument("--disassembly", help="a saved listing (objdump -d -C --no-show-raw-insn) to read the loop "
                        "from, instead of a module's: instructions per sample only (a listing of 32-bit ARM code "
                        "does not say whether it is Thumb-2, which llvm-mca needs); with --function")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--function", help="a regular expression matching one demangled name")
    where.add_argument("--range", help="START:END, hex offsets into the module")
    parser.add_argument("--mcpu")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--llvm-mca", default="llvm-mca-19")
    parser.add_argument("--show-loop", action="store_true")
    args = parser.parse_args()
    if args.disassembly and (args.range or args.mcpu):
        parser.error("a listing is read with --function, for its instructions per sample")

    code = listed_function(args) if args.disassembly else disassemble(args, *function_range(args))
    body, samples = find_loop(args.arch, code)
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
