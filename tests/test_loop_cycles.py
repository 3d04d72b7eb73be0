#!/usr/bin/python3
"""bench/loop_cycles.py on small listings, one per instruction set it reads:
the loop it finds, the samples one turn of it handles and its instructions,
as tests/check_loop_budget.sh and scripts/bench-cores rely on them; and the
functions it must refuse, with a message rather than a traceback or a
figure.

The listings in tests/loop_cycles/ are objdump's, of the sources beside
them, made with the target's binutils (aarch64-linux-gnu-, none for x86-64,
arm-linux-gnueabihf-):

  as aarch64.s -o aarch64.o && objdump -d -C --no-show-raw-insn aarch64.o > aarch64.txt
"""

import subprocess
import sys
import unittest
from pathlib import Path

TESTS = Path(__file__).resolve().parent
LOOP_CYCLES = TESTS.parent / "bench" / "loop_cycles.py"
LISTINGS = TESTS / "loop_cycles"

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
