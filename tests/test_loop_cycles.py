#!/usr/bin/python3
"""bench/loop_cycles.py on small listings, one per instruction set it reads:
the loop it finds, the samples one turn of it handles and its instructions,
as tests/check_loop_budget.sh and scripts/bench-cores rely on them; and the
functions it must refuse, with a message rather than a traceback or a
figure. bench/call_cycles.py on a small trace of two calls (call_arm.log,
in qemu's format, with the run_once output call_arm.maps): the call it
takes, where each instruction is read from, and what it gives llvm-mca.

The listings in tests/loop_cycles/ are objdump's, of the sources beside
them, made with the target's binutils (aarch64-linux-gnu-, none for x86-64,
arm-linux-gnueabihf-):

  as aarch64.s -o aarch64.o && objdump -d -C --no-show-raw-insn aarch64.o > aarch64.txt
"""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

TESTS = Path(__file__).resolve().parent
LOOP_CYCLES = TESTS.parent / "bench" / "loop_cycles.py"
LISTINGS = TESTS / "loop_cycles"

sys.path.insert(0, str(LOOP_CYCLES.parent))
import call_cycles  # noqa: E402
import loop_cycles as loop_cycles_module  # noqa: E402

COMMENT = {"aarch64": "//", "x86_64": "#", "arm": "@"}


def loop_cycles(arch, function, *options):
    return subprocess.run([sys.executable, LOOP_CYCLES, "--arch", arch, "--disassembly", LISTINGS / f"{arch}.txt",
                           "--function", function, *options], capture_output=True, text=True)


class ReadsTheLoop(unittest.TestCase):
    # arch, function, instructions in one turn, samples a turn, the counted
    # loop's instruction inside the turn and how many steps it counts.
    CASES = [
        # a post-indexed load moves the pointer the closing comparison tests
        # on by 32 bytes; the remainder loop's turn is one sample
        ("aarch64", r"loop_neon::run_block_loop", 20, 8, "fmla\tv0.4s, v0.4s, v2.4s", 3),
        # an index in floats (scaled by 4), and a counted loop kept by dec
        ("x86_64", r"loop_fma::run_block_loop", 12, 8, "vfmadd213ps %ymm0,%ymm2,%ymm0", 2),
        # an index in bytes (at scale 1, after the base register)
        ("x86_64", r"loop_sse2::run_block_loop", 8, 4, "mulps  %xmm2,%xmm0", 1),
        # Thumb-2: loads and stores that move their base register on, a
        # counted loop by adds/cmp, an IT block, a literal pool after the code
        ("arm", r"loop_vfp::run_block_loop", 16, 4, "vmul.f32\ts0, s0, s8", 2),
        # Thumb-2, NEON: an aligned load that moves its base register on
        ("arm", r"loop_neon::run_block_loop", 6, 4, "vmul.f32\tq8, q8, q9", 1),
    ]

    def test_each_loop_as_one_turn_runs_it(self):
        for arch, function, instructions, samples, inside, steps in self.CASES:
            with self.subTest(arch=arch, function=function):
                shown = loop_cycles(arch, function, "--show-loop")
                self.assertEqual(shown.returncode, 0, shown.stderr)
                header, *body, per_sample = shown.stdout.splitlines()
                self.assertEqual(header, f"# {instructions} instructions, {samples} samples per iteration")
                self.assertEqual(len(body), instructions)
                self.assertEqual(per_sample, f"{instructions / samples:.1f}")
                self.assertEqual(body.count(inside), steps, "\n".join(body))
                for instruction in body:
                    self.assertNotIn("<", instruction)  # no symbol
                    self.assertNotIn(COMMENT[arch], instruction)
                # What check_loop_budget.sh reads: the figure alone.
                counted = loop_cycles(arch, function)
                self.assertEqual(counted.stdout, f"{instructions / samples:.1f}\n", counted.stderr)


class RefusesWhatItCannotRead(unittest.TestCase):
    CASES = [
        ("aarch64", r"loop_neon::scale_block", "no loop in the function"),
        ("arm", r"loop_vfp::scale_block", "no loop in the function"),
        ("aarch64", r"loop_neon::call_block",
         "cannot tell how many samples one iteration handles (the function calls out: its steps are not inlined)"),
        ("aarch64", r"loop_neon::no_such_function", "0 functions match"),
        ("x86_64", r"::run_block_loop", "2 functions match"),
    ]

    def test_each_fails_with_its_reason(self):
        for arch, function, reason in self.CASES:
            with self.subTest(arch=arch, function=function):
                result = loop_cycles(arch, function)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn(reason, result.stderr)
                self.assertNotIn("Traceback", result.stderr)


class ReadsVfpConstants(unittest.TestCase):
    # GNU's 8-bit encoding of a vmov constant (as arm-linux-gnueabihf-as
    # writes each number), and the number.
    CASES = [(112, 1.0), (0, 2.0), (184, -24.0), (96, 0.5), (127, 1.9375), (64, 0.125), (63, 31.0),
             (207, -0.2421875), (48, 16.0)]

    def test_each_encoding_as_its_number(self):
        for encoded, number in self.CASES:
            with self.subTest(encoded=encoded):
                self.assertEqual(loop_cycles_module.vfp_constant(encoded), number)
        listed = loop_cycles_module.instructions("arm", "   a:\tvmov.f32\ts14, #184\t@ 0xc1c00000\n")
        self.assertEqual(listed, [(0xA, "vmov.f32\ts14, #-24.0")])


def trace_sample():
    run, host, maps = call_cycles.read_maps((LISTINGS / "call_arm.maps").read_text())
    with open(LISTINGS / "call_arm.log") as log:
        return call_cycles.read_trace(log, "arm"), run, host, maps


# What objdump reads of call_arm's files, by (file, Thumb), at their own
# addresses: the module's run, a PLT stub in ARM code, a libm function.
CODE = {
    ("/plugin/module.so", True): [(0x564, "push\t{r4, lr}"), (0x566, "bl\t5a0"), (0x56A, "pop\t{r4, pc}")],
    ("/plugin/module.so", False): [(0x5A0, "add\tip, pc, #0, 12"), (0x5A4, "ldr\tpc, [ip, #2564]!")],
    ("libm.so.6", True): [(0x100, "cmp\tr0, #0"), (0x102, "it\teq"), (0x104, "moveq\tr0, #1"), (0x106, "bx\tlr")],
}


class ReadsTheCall(unittest.TestCase):
    def test_the_last_call_from_run_to_the_return_in_run_once(self):
        trace, run, host, maps = trace_sample()
        self.assertEqual((run, host), (0x3F4FE565, 0x40000C4D))
        self.assertEqual(maps[0], (0x40000000, 0x40000FD4, 0x40000000, ""))
        call = call_cycles.the_call(trace, run, host, maps)
        self.assertEqual([address for address, _ in call],
                         [0x3F4FE564, 0x3F4FE566, 0x3F4FE5A0, 0x3F4FE5A4, 0x3F509100, 0x3F509102, 0x3F509104,
                          0x3F509106, 0x3F4FE56A])
        # The flags' Thumb bit, with an IT block's state beside it or not.
        self.assertEqual([thumb for _, thumb in call], [True, True, False, False, True, True, True, True, True])

    def test_a_trace_without_the_call_is_refused(self):
        trace, run, host, maps = trace_sample()
        cases = [
            (trace, run + 0x100, "the trace has no call of run"),
            (trace[:-2], run, "the call of run does not return in the trace"),
        ]
        for cut, entry, reason in cases:
            with self.subTest(reason=reason), self.assertRaises(SystemExit) as refused:
                call_cycles.the_call(cut, entry, host, maps)
            self.assertEqual(str(refused.exception.code), reason)

    def test_each_instruction_from_the_file_mapped_at_its_address(self):
        trace, run, host, maps = trace_sample()
        call = call_cycles.the_call(trace, run, host, maps)
        asked = []

        def objdump(args, path, start, end, thumb):
            asked.append((path, start, thumb))
            code = CODE[Path(path).name if "libm" in path else path, thumb]
            # Read on from the stub's first word, objdump loses the second.
            return [(a, i) for a, i in code if start <= a < end and not (a == 0x5A4 and start < 0x5A4)]

        with tempfile.TemporaryDirectory() as sysroot, mock.patch.object(call_cycles, "objdump", objdump):
            libm = Path(sysroot + "/lib/arm-linux-gnueabihf/libm.so.6")
            libm.parent.mkdir(parents=True)
            libm.touch()
            args = SimpleNamespace(arch="arm", sysroot=sysroot)
            listed = call_cycles.disassembled(args, call, maps)
        self.assertEqual([i for i, _ in listed],
                         ["push\t{r4, lr}", "bl\t5a0", "add\tip, pc, #0, 12", "ldr\tpc, [ip, #2564]!", "cmp\tr0, #0",
                          "it\teq", "moveq\tr0, #1", "bx\tlr", "pop\t{r4, pc}"])
        # libm from the sysroot, as qemu's -L finds it; the stub's lost
        # word read again from its own address.
        self.assertIn((str(libm), 0x100, True), asked)
        self.assertIn(("/plugin/module.so", 0x5A4, False), asked)

    def test_an_address_in_no_file_is_refused(self):
        _, _, _, maps = trace_sample()
        with self.assertRaises(SystemExit) as refused:
            call_cycles.disassembled(SimpleNamespace(arch="arm", sysroot=None), [(0x1000, True)], maps)
        self.assertIn("in no file's mapping", str(refused.exception.code))

    def test_the_version_is_told_by_the_functions_the_call_ran(self):
        trace, run, host, maps = trace_sample()
        call = call_cycles.the_call(trace, run, host, maps)
        symbols = "00000560 00000020 T eq::loop_neon::run_block_loop()\n00000700 00000020 T eq::loop_vfp::x()\n"
        with mock.patch.object(call_cycles.loop_cycles, "run", return_value=symbols):
            for function, ran in [("loop_neon::", True), ("loop_vfp::", False)]:
                with self.subTest(function=function):
                    args = SimpleNamespace(function=function)
                    self.assertEqual(call_cycles.function_ran(args, call, maps, "/plugin/module.so"), ran)


class GivesLlvmMcaTheCall(unittest.TestCase):
    # arch, an instruction as objdump writes it (symbols and comments left
    # out), and what llvm-mca is given for it.
    CASES = [
        ("x86_64", "call   1040", ["push   $0x0", "jmp    inside"]),
        ("x86_64", "call   *0x2fe2(%rip)", ["push   $0x0", "jmp    *0x2fe2(%rip)"]),
        ("x86_64", "jne    1234", ["jne    inside"]),
        ("x86_64", "ret", ["ret"]),
        ("aarch64", "bl\t1234", ["b\tinside"]),
        ("aarch64", "blr\tx16", ["br\tx16"]),
        ("aarch64", "adrp\tx0, 12000", ["mov x0, #0"]),
        ("aarch64", "ldr\ts1, 1a30", ["ldr\ts1, inside"]),
        ("aarch64", "tbz\tw0, #3, 40", ["tbz\tw0, #3, inside"]),
        ("arm", "bl\t5a0", ["b.w\tinside"]),
        ("arm", "blx\t5a0", ["b.w\tinside"]),
        ("arm", "blx\tr3", ["bx\tr3"]),
        ("arm", "ldr\tpc, [ip, #2564]!", ["ldr\tip, [ip, #2564]", "bx\tip"]),
        ("arm", "adr\tr3, 40", ["mov r3, #0"]),
        ("arm", "cbz\tr0, 120", ["cbz\tr0, inside"]),
    ]

    def test_each_instruction_as_llvm_mca_takes_it(self):
        for arch, instruction, given in self.CASES:
            with self.subTest(arch=arch, instruction=instruction):
                self.assertEqual(call_cycles.assembler(arch, instruction), given)

    # A multiple load or store as the Cortex-A9 model times it: single ones,
    # core registers two to an access, the base register moved on.
    SINGLES = [
        ("push.w\t{r4, r5, r6, lr}", ["sub\tsp, sp, #16", "strd\tr4, r5, [sp]", "strd\tr6, lr, [sp, #8]"]),
        ("pop\t{r4, r5, r6, pc}",
         ["ldrd\tr4, r5, [sp]", "ldr\tr6, [sp, #8]", "ldr\tip, [sp, #12]", "add\tsp, sp, #16", "bx\tip"]),
        ("ldm.w\tr0, {r1, r2}", ["ldrd\tr1, r2, [r0]"]),
        ("stmdb\tsp!, {r4, lr}", ["sub\tsp, sp, #8", "strd\tr4, lr, [sp]"]),
        ("vpush\t{d8-d9}", ["sub\tsp, sp, #16", "vstr\td8, [sp]", "vstr\td9, [sp, #8]"]),
        ("vpop\t{d8, d9}", ["vldr\td8, [sp]", "vldr\td9, [sp, #8]", "add\tsp, sp, #16"]),
        ("vldmia\tr5!, {s25}", ["vldr\ts25, [r5]", "add\tr5, r5, #4"]),
        ("it\teq", None),
        ("ldr\tr0, [sp]", None),
    ]

    def test_each_multiple_load_or_store_as_single_ones(self):
        for instruction, singles in self.SINGLES:
            with self.subTest(instruction=instruction):
                self.assertEqual(call_cycles.as_single(instruction), singles)

    def test_what_llvm_mca_left_out(self):
        report = ("warning: unable to resolve scheduling class for write variant., skipping\n"
                  "note: instruction: \tpush\t{r4, lr}\n"
                  "warning: found an unsupported instruction in the input assembly sequence, skipping\n"
                  "note: instruction: \tit\teq\n")
        self.assertEqual(call_cycles.untimed(report), ["\tpush\t{r4, lr}", "\tit\teq"])

    @unittest.skipUnless(shutil.which("llvm-mc-19"), "no llvm-mc-19 (Debian's llvm-19)")
    def test_the_call_in_llvm_spelling_and_each_instruction_set(self):
        trace, run, host, maps = trace_sample()
        call = call_cycles.the_call(trace, run, host, maps)
        code = [i for key in (("/plugin/module.so", True), ("/plugin/module.so", False), ("libm.so.6", True))
                for _, i in CODE[key]]
        order = [0, 1, 3, 4, 5, 6, 7, 8, 2]  # the call's order of CODE's instructions
        # and GNU's wide adc with a constant, which LLVM writes without .w
        listed = [(code[n], thumb) for n, (_, thumb) in zip(order, call)] + [("adc.w\tr3, r7, #0", True)]
        args = SimpleNamespace(arch="arm", llvm_mc="llvm-mc-19")
        source = call_cycles.listing(args, listed).splitlines()
        self.assertEqual(source, [
            "loop:", "\t.thumb", "\tpush\t{r4, lr}", "\tb.w\t2f", "2:", "\t.arm", "\tadd\tip, pc, #0, 12",
            "\tldr\tip, [ip, #2564]", "\tbx\tip", "\t.thumb", "\tcmp\tr0, #0", "\tit\teq", "\tmoveq\tr0, #1",
            "\tbx\tlr", "\tpop\t{r4, pc}", "\tadc\tr3, r7, #0"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
