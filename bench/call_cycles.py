#!/usr/bin/python3
"""Cycles per sample of one whole call of a plugin's run on llvm-mca's core
models, from the instructions that call ran.

The call is the last one bench/run_once makes, as qemu-user ran it with
-singlestep -d exec,nochain (a line per instruction run, with its address
and, on 32-bit ARM, whether it ran as Thumb): from run's first instruction
to the first one back in run_once, through whatever it calls (libm's
functions and the stubs that reach them). Each address is read from the
disassembly of the file mapped there (run_once prints the mappings), so
what is modelled is what ships and what the libraries run for it, with the
branches each decided as that call decided them. That straight line, its
branches in it, is one pass of llvm-mca (-iterations=1, from an idle core):
its cycles divided by the block's samples are the cost per sample. A model
of each core with every branch predicted and every load in the cache, not
a measurement on one.

  call_cycles.py --arch aarch64|arm|x86_64 --maps RUN_ONCE_OUTPUT --trace QEMU_LOG
                 --block N [--mcpu cortex-a53,...] [--objdump TOOL] [--llvm-mca TOOL]
                 [--function REGEX --module MODULE] [--sysroot DIR] [--show-call]

Prints one line per model: mcpu, cycles per sample, instructions per
sample, and of those the ones the model has no timing for; with no
--mcpu, the instructions per sample alone; with --show-call, llvm-mca's
input first. With --function, it fails unless the call ran a function of
that name (nm's, demangled) in the plugin's module: that the version
meant was the one the processor chose. With --sysroot (qemu's -L), a
file is looked for under it first, as qemu does.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace

sys.path.insert(0, str(Path(__file__).resolve().parent))
import loop_cycles  # noqa: E402

# 32-bit ARM: the bit of the flags qemu logs with each instruction (its
# TB's cs_base) that says it ran as Thumb.
THUMB_FLAG = 0x800000


def read_maps(text):
    """run's address, an address in run_once, and the executable segments
    (start, end, bias, file) run_once prints: an address in one less the
    bias is the file's own."""
    run = host = None
    maps = []
    for line in text.splitlines():
        fields = line.split(maxsplit=4)
        if fields[:1] == ["run"]:
            run = int(fields[1], 16)
        elif fields[:1] == ["host"]:
            host = int(fields[1], 16)
        elif fields[:1] == ["map"]:
            maps.append((*(int(f, 16) for f in fields[1:4]), fields[4] if len(fields) > 4 else ""))
    if run is None or host is None:
        sys.exit("no run or host address in run_once's output")
    return run, host, maps


def read_trace(lines, arch):
    """(address, thumb) of each instruction run, in order."""
    trace = []
    for line in lines:
        m = re.match(r"Trace \d+: 0x[0-9a-f]+ \[([0-9a-f]+)/([0-9a-f]+)/", line)
        if m:
            trace.append((int(m.group(2), 16), arch == "arm" and bool(int(m.group(1), 16) & THUMB_FLAG)))
    return trace


def the_call(trace, run, host, maps):
    """The instructions of the last call of run: from its last entry to the
    first instruction back in run_once's own code."""
    host_map = [m for m in maps if m[0] <= host < m[1]]
    entries = [i for i, (address, _) in enumerate(trace) if address == run & ~1]
    if not entries or not host_map:
        sys.exit("the trace has no call of run" if not entries else "run_once's code is not in its mappings")
    start, end = host_map[0][:2]
    for i in range(entries[-1], len(trace)):
        if start <= trace[i][0] < end:
            return trace[entries[-1]:i]
    sys.exit("the call of run does not return in the trace")


def objdump(args, path, start, end, thumb):
    """(address, instruction) pairs objdump reads in [start, end) of path."""
    force = ["-M", "force-thumb"] if thumb else []
    text = loop_cycles.run([args.objdump, "-d", "--no-show-raw-insn", *force, f"--start-address={start:#x}",
                            f"--stop-address={end:#x}", path])
    return loop_cycles.instructions(args.arch, text)


def clusters(addresses, gap=4096):
    """[start, end) ranges covering the addresses, apart where they are."""
    ranges = []
    for a in sorted(addresses):
        if ranges and a - ranges[-1][1] < gap:
            ranges[-1][1] = a + 16
        else:
            ranges.append([a, a + 16])
    return ranges


def disassembled(args, call, maps):
    """Each instruction of the call as objdump writes it (symbols and
    comments left out), from the file mapped at its address."""
    located = []
    for address, thumb in call:
        found = [m for m in maps if m[0] <= address < m[1] and m[3]]
        if not found:
            sys.exit(f"the call ran {address:#x}, in no file's mapping")
        _, _, bias, path = found[0]
        # As qemu's -L finds a file: under the sysroot first.
        if args.sysroot and Path(args.sysroot + path).exists():
            path = args.sysroot + path
        located.append((path, address - bias, thumb))
    text = {}
    for path, thumb in {(p, t) for p, _, t in located}:
        wanted = {a for p, a, t in located if (p, t) == (path, thumb)}
        listing = {}
        for start, end in clusters(wanted):
            listing.update(objdump(args, path, start, end, thumb))
        # Read on from a data word or a literal pool, objdump can miss where
        # an instruction starts: that one read again from its own address.
        for a in wanted - listing.keys():
            listing.update(objdump(args, path, a, a + 16, thumb)[:1])
        for a in wanted:
            if a not in listing:
                sys.exit(f"no instruction at {a:#x} in {path}")
            text[path, a, thumb] = listing[a]
    return [(text[key], key[2]) for key in located]


def assembler(arch, instruction):
    """An instruction as llvm-mca takes it, as one or more: a direct
    branch's target, or a literal's, as a label (where it goes does not
    change what it costs), a page or PC-relative address as a constant of
    the same cost. A call as the jump it is, with the return address saved
    where it goes (x86-64 pushes it): llvm-mca gives a call a latency of
    100 cycles, which the callee's saving of the link register would wait
    for."""
    if arch == "aarch64":
        instruction = re.sub(r"^adrp?\s+(x\d+),.*$", r"mov \1, #0", instruction)
        instruction = re.sub(r"^bl(r?)\s", r"b\1\t", instruction)
        literal = re.fullmatch(r"(?:ldr\w*|prfm)\s+\w+, [0-9a-f]+", instruction)
    elif arch == "arm":
        instruction = re.sub(r"^adr(?:\.w)?\s+(\w+),.*$", r"mov \1, #0", instruction)
        instruction = re.sub(r"^blx?\s+([0-9a-f]+)$", r"b.w\t\1", instruction)
        instruction = re.sub(r"^blx\s+(\w+)$", r"bx\t\1", instruction)
        # A PLT stub's load into pc, as the load and the jump it is (the
        # Cortex-A9 model fails on it).
        jump = re.fullmatch(r"ldr(?:\.w)?\s+pc, \[(\w+)(, #-?\d+)?\]!?", instruction)
        if jump:
            return [f"ldr\tip, [{jump.group(1)}{jump.group(2) or ''}]", "bx\tip"]
        literal = None
    else:
        literal = None
        call = re.fullmatch(r"callq?\s+(\S+)", instruction)
        if call:
            return ["push   $0x0", assembler(arch, f"jmp    {call.group(1)}")[0]]
    if literal or loop_cycles.branch(arch, instruction):
        instruction = re.sub(r"[0-9a-f]+$", "inside", instruction)
    return [instruction]


def listing(args, call):
    """llvm-mca's input for the call: on 32-bit ARM, marked Thumb or ARM
    where it changes, as each instruction ran; in LLVM's spelling where
    GNU's is not LLVM's (a Thumb-2 wide suffix LLVM does not write for
    the form, as adc.w with a constant)."""
    body, mode = [], None
    for instruction, thumb in call:
        if args.arch == "arm" and thumb != mode:
            body.append(".thumb" if thumb else ".arm")
            mode = thumb
        body += assembler(args.arch, instruction)
    lines = loop_cycles.labelled(args.arch, body).splitlines()
    if args.arch == "arm":
        for n in rejected(args, lines, call[0][1]):
            lines[n] = re.sub(r"^(\s*\w+)\.w\b", r"\1", lines[n])
    still = rejected(args, lines, call[0][1])
    if still:
        sys.exit("LLVM's assembler takes none of: " + "; ".join(sorted({lines[n].strip() for n in still})))
    return "\n".join(lines) + "\n"


def rejected(args, lines, thumb):
    """The lines of an assembly listing LLVM's assembler refuses, by index."""
    options = SimpleNamespace(arch=args.arch, thumb=thumb)
    triple = [o.replace("-mtriple=", "-triple=") for o in loop_cycles.triple(options) if not o.startswith("-skip")]
    result = subprocess.run([args.llvm_mc, *triple, "-filetype=null"], input="\n".join(lines) + "\n",
                            capture_output=True, text=True)
    return sorted({int(n) - 1 for n in re.findall(r"^<stdin>:(\d+):\d+: error:", result.stderr, flags=re.MULTILINE)})


def untimed(report):
    """The instructions llvm-mca left out of its report (-skip-unsupported-
    instructions), as the input wrote them."""
    return re.findall(r"^note: instruction: (.*)$", report, flags=re.MULTILINE)


def model(args, source, mcpu, thumb):
    """Total cycles of one pass, and the instructions the model has no
    timing for, which it runs in no time. Where the model times a multiple
    load or store only as single ones (the Cortex-A9 model's push, pop,
    ldm, vpop...), it runs them as those."""
    options = SimpleNamespace(arch=args.arch, thumb=thumb)
    for _ in range(2):
        report = subprocess.run([args.llvm_mca, *loop_cycles.triple(options), f"-mcpu={mcpu}", "-iterations=1"],
                                input=source, capture_output=True, text=True)
        if report.returncode:
            sys.exit(f"llvm-mca -mcpu={mcpu}: {report.stderr.strip()}")
        singles = {i: single for i in set(untimed(report.stderr)) if (single := as_single(i.strip()))}
        if not singles:
            break
        source = "".join("".join(f"\t{s}\n" for s in singles[line]) if line in singles else line + "\n"
                         for line in source.splitlines())
    return int(re.search(r"Total Cycles:\s+(\d+)", report.stdout).group(1)), len(untimed(report.stderr))


def registers(listed):
    """The registers of a list as objdump writes it: {r4, r5, lr}, {d8-d10}."""
    names = []
    for item in listed.strip("{} ").split(","):
        first, _, last = item.strip().partition("-")
        if last:
            names += [f"{first[0]}{n}" for n in range(int(first[1:]), int(last[1:]) + 1)]
        else:
            names.append(first)
    return names


def as_single(instruction):
    """A 32-bit ARM multiple load or store (push, pop, ldm, stm, vpush,
    vpop, vldm, vstm) as the single ones it makes, two core registers to
    one access as the core moves them (ldrd, strd), and its base register
    moved on; a load of pc as a load and a jump. None for another."""
    m = re.fullmatch(r"(v?)(push|pop|ldm|stm|ldmia|stmia|stmdb|vldmia|vstmia)(?:\.w)?\s+(?:(\w+)(!?), )?(\{.*\})",
                     instruction)
    if not m:
        return None
    vector, kind, base, writeback, listed = m.groups()
    kind = kind.removeprefix("v")
    if kind in ("push", "pop"):
        base, writeback = "sp", "!"
    load = kind.startswith(("pop", "ldm"))
    down = kind in ("push", "stmdb")
    names = registers(listed)
    size = 8 if names[0].startswith("d") else 4
    total = size * len(names)
    out = [f"sub\t{base}, {base}, #{total}"] if down and writeback else []
    offset = -total if down and not writeback else 0
    core = [n for n in names if n != "pc"]
    i = 0
    while i < len(core):
        at = f"[{base}, #{offset}]" if offset else f"[{base}]"
        if not vector and i + 1 < len(core):
            out.append(f"{'ldrd' if load else 'strd'}\t{core[i]}, {core[i + 1]}, {at}")
            i, offset = i + 2, offset + 8
            continue
        out.append(f"{('vldr' if load else 'vstr') if vector else ('ldr' if load else 'str')}\t{core[i]}, {at}")
        i, offset = i + 1, offset + size
    if "pc" in names:
        out.append(f"ldr\tip, [{base}, #{offset}]" if offset else f"ldr\tip, [{base}]")
    if writeback and not down:
        out.append(f"add\t{base}, {base}, #{total}")
    if "pc" in names:
        out.append("bx\tip")
    return out


def function_ran(args, call, maps, module):
    """Whether the call ran the named function of the plugin's module."""
    found = []
    for line in loop_cycles.run(["nm", "-S", "-C", "--defined-only", module]).splitlines():
        fields = line.split(maxsplit=3)
        if len(fields) == 4 and re.search(args.function, fields[3]):
            found.append((int(fields[0], 16) & ~1, int(fields[1], 16)))
    mapped = [m for m in maps if m[3] and Path(m[3]).resolve() == Path(module).resolve()]
    return any(m[0] <= address < m[1] and start <= address - m[2] < start + size
               for address, _ in call for m in mapped for start, size in found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=["aarch64", "arm", "x86_64"], required=True)
    parser.add_argument("--maps", required=True, help="run_once's output")
    parser.add_argument("--trace", required=True, help="qemu's log of the run (-singlestep -d exec,nochain)")
    parser.add_argument("--block", type=int, required=True, help="the samples of the call")
    parser.add_argument("--mcpu")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--sysroot", help="qemu's -L: where the files are looked for first")
    parser.add_argument("--llvm-mca", default="llvm-mca-19")
    parser.add_argument("--llvm-mc", default="llvm-mc-19", help="its assembler, to check the instructions' spelling")
    parser.add_argument("--function", help="a function the call must have run (in the module of --module)")
    parser.add_argument("--module", help="the plugin's module, for --function")
    parser.add_argument("--show-call", action="store_true", help="print llvm-mca's input first")
    args = parser.parse_args()
    if bool(args.function) != bool(args.module):
        parser.error("--function and --module go together")

    run, host, maps = read_maps(Path(args.maps).read_text())
    with open(args.trace) as log:
        call = the_call(read_trace(log, args.arch), run, host, maps)
    if args.function and not function_ran(args, call, maps, args.module):
        sys.exit(f"the call ran no {args.function} in {args.module}")
    per_sample = len(call) / args.block
    if not args.mcpu and not args.show_call:
        print(f"{per_sample:.1f}")
        return
    source = listing(args, disassembled(args, call, maps))
    if args.show_call:
        print(source, end="")
    for mcpu in args.mcpu.split(",") if args.mcpu else ():
        cycles, untimed = model(args, source, mcpu, call[0][1])
        print(f"{mcpu} {cycles / args.block:.1f} {per_sample:.1f} {untimed / args.block:.1f}")


if __name__ == "__main__":
    main()
