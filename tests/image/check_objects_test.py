#!/usr/bin/env python3
"""Feeds image/check_objects.py small objects that each break one of its
rules, and one that breaks none.

  check_objects_test.py --check check_objects.py [--cc clang]

Each case compiles its sources (C or assembly) for ARM into a temporary
directory, runs the checker with the objects in the groups the case names
and expects it to fail with the rule's message, or to pass.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

# The image's own flags, as far as the rules depend on them: ARMv4,
# position-independent, one section per function and object.
TARGET_FLAGS = ["--target=arm-none-eabi", "-marm", "-march=armv4", "-mfloat-abi=soft"]
CFLAGS = TARGET_FLAGS + ["-ffreestanding", "-fpic", "-Os", "-ffunction-sections",
                         "-fdata-sections", "-fno-unwind-tables",
                         "-fno-asynchronous-unwind-tables"]
# Code that runs before the GOT is adjusted reaches its data relative to
# the program counter (lib/include/pc_relative_data.h does this for the image).
HIDDEN = "#pragma GCC visibility push(hidden)\n"

# A link layout whose zero-initialised area has its bounds, as image.ld's.
LINKER_SCRIPT = """SECTIONS {
  .text : { *(.text .text.*) }
  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.* COMMON)
    bss_end = .;
  }
}
"""
SCRIPT_WITHOUT_BOUNDS = "SECTIONS {\n  .text : { *(.text .text.*) }\n  .bss (NOLOAD) : { *(.bss) }\n}\n"

CHECKER = None
CC = "clang"
# The image's assembly frames its routines with lib/include/asm_macros.inc.
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Instructions of later architectures that an ARMv4 core does not decode:
# (name, source, what the disassembly shows).
NOT_ARMV4 = [
    ("preload", "pld [r0]", "pld\t[r0]"),
    ("saturating_add", "qadd r0, r1, r2", "qadd\tr0, r1, r2"),
    ("byte_reverse", "rev r0, r1", "rev\tr0, r1"),
    ("zero_extend", "uxtb r0, r1", "uxtb\tr0, r1"),
    ("hint_nop", "nop", "nop"),
    # An ARMv4 mnemonic with a banked register of the virtualization extensions.
    ("banked_status_register", "msr elr_hyp, r0", "msr\telr_hyp, r0"),
]

# Labels in code left unframed: (name, source, what the checker says).
UNFRAMED = [
    ("routine_left_a_bare_label", ".text\n.global entry\nentry:\n\tmov pc, lr\n",
     "entry in .text is NOTYPE of size 0"),
    ("routine_without_its_size", ".text\n.global entry\n.type entry, %function\nentry:\n\tmov pc, lr\n",
     "entry in .text is FUNC of size 0"),
    ("data_label_without_its_type", ".text\ntable:\n\t.word 1\n.size table, 4\n",
     "table in .text is NOTYPE of size 4"),
    ("local_label_in_code",
     ".text\n.type entry, %function\nentry:\n\tb 1f\nhalfway:\n1:\tmov pc, lr\n.size entry, . - entry\n",
     "halfway in .text is NOTYPE of size 0"),
]

# Every kind of instruction an ARMv4 core decodes, with conditions and the
# flag-setting forms, and a literal word between them.
ARMV4_SAMPLE = """.arch armv4
.text
\tands r0, r1, r2, lsl #3
\teorseq r0, r1, r2, lsr r3
\tsubne r0, r1, #4
\trsbs r0, r1, #0
\taddhs r0, pc, #8
\tadcs r0, r1, r2, asr #1
\tsbclo r0, r1, r2, ror #2
\trscmi r0, r1, r2, rrx
\ttst r0, #1
\tteqpl r0, r1
\tcmp r0, r1
\tcmnvs r0, #1
\torrvc r0, r0, #0x100
\tmovs r0, r1, lsl #2
\tmov r0, r1, lsr r2
\tbichi r0, r0, #3
\tmvnls r0, #0
\tmul r0, r1, r2
\tmlasge r0, r1, r2, r3
\tumulllt r0, r1, r2, r3
\tumlal r0, r1, r2, r3
\tsmullsgt r0, r1, r2, r3
\tsmlalle r0, r1, r2, r3
\tldr r0, [r1, #4]!
\tstr r0, [r1], -r2, lsl #2
\tldrbeq r0, [r1, #-1]
\tstrb r0, [r1, r2]
\tldrt r0, [r1], #4
\tstrbt r0, [r1], #1
\tldrh r0, [r1, #2]
\tstrhne r0, [r1], #-2
\tldrsb r0, [r1, r2]
\tldrsh r0, [r1]
\tldmia r0!, {r1, r2}
\tldmib r0, {r1, r2}
\tldmda r0, {r1, r2}
\tldmdb r0, {r1, r2}
\tstmia r0, {r1, r2}
\tstmib r0!, {r1, r2}
\tstmda r0, {r1, r2}
\tstmdbhs r0!, {r1, r2}
\tpush {r4, lr}
\tpop {r4, lr}
\tswp r0, r1, [r2]
\tswpb r0, r1, [r2]
\tb 1f
\t.word 0xeafffffe
1:\tblne 1b
\tmrs r0, cpsr
\tmrs r0, spsr
\tmsr cpsr_c, r0
\tmsr spsr_fsxc, r0
\tmsr cpsr_f, #0xf0000000
\tsvc #0x123456
\tcdp p5, 1, c0, c1, c2, 3
\tldc p5, c0, [r1, #4]
\tstcl p5, c0, [r1]
\tmcr p15, 0, r0, c7, c10, 4
\tmrceq p15, 0, r0, c1, c0, 0
\tmov pc, lr
"""


@dataclass(frozen=True)
class Source:
    name: str      # ends in .c or .s
    text: str
    groups: tuple  # the checker's options this object is given under
    flags: tuple = ()


@dataclass(frozen=True)
class Case:
    name: str
    sources: tuple
    message: str = None  # None: the checker must pass
    script: str = LINKER_SCRIPT


def early(name, text, flags=()):
    return Source(name, text, ("--early",), flags)


CASES = [
    Case("obeys_every_rule",
         (Source("clean.c", HIDDEN + "static int value = 3;\nint get(void) { return value; }\n",
                 ("--early", "--armv4", "--no-divide", "--framed")),
          Source("late.c", "int counter;\nint next(void) { return ++counter; }\n",
                 ("--late", "--armv4", "--no-divide", "--framed")))),
    Case("early_code_uses_the_got",
         (early("got.c", "extern int shared;\nint get(void) { return shared; }\n"),),
         "R_ARM_GOT_PREL against shared in .rel.text.get: runs before the GOT is adjusted"),
    # The start-up assembly, since other early code may not refer to late
    # objects at all.
    Case("early_code_refers_to_zero_initialised_data",
         (Source("startup.s", ".text\n.global entry\nentry:\n\tldr r0, 1f\n\tmov pc, lr\n"
                              "1:\t.word counter - .\n", ("--early", "--startup")),
          Source("late.c", "int counter;\n", ("--late",))),
         "refers to counter in the zero-initialised area, which is cleared only later"),
    Case("early_code_has_zero_initialised_data",
         (early("bss.c", HIDDEN + "int zero;\n"),),
         "has zero-initialised data (.bss.zero), which is cleared only later"),
    Case("early_code_has_common_data",
         (early("common.c", "int shared_common;\n", flags=("-fcommon",)),),
         "has zero-initialised data (shared_common, common), which is cleared only later"),
    Case("early_code_refers_to_the_zero_initialised_area_bounds",
         (early("bounds.c", HIDDEN + "extern char bss_start[];\nchar *start(void) { return bss_start; }\n"),),
         "refers to bss_start, the zero-initialised area, which is cleared only later"),
    # The start-up assembly clears the area and may name its bounds.
    Case("start_up_code_may_refer_to_the_area_bounds",
         (Source("startup.s", ".text\n.global entry\nentry:\n\tldr r0, 1f\n\tmov pc, lr\n"
                              "1:\t.word bss_start - .\n", ("--early", "--startup")),)),
    Case("early_code_holds_an_absolute_address",
         (early("absolute.s", ".data\n.global table\ntable:\n\t.word table\n"),),
         "absolute address of table in .rel.data: nothing relocates it at run time"),
    Case("early_code_calls_late_code",
         (early("caller.c", HIDDEN + "int late_work(void);\nint work(void) { return late_work() + 1; }\n"),
          Source("callee.c", "int late_work(void) { return 2; }\n", ("--late",))),
         "refers to late_work, which only code that runs after the GOT is adjusted defines"),
    Case("pointer_table_needs_run_time_relocation",
         (Source("table.c", "int x;\nint *const table[] = {&x};\n", ("--late",)),),
         ".data.rel.ro.table holds pointers that would need run-time relocation"),
    # The object says ARMv4 in its attributes, as every compiled object of
    # the image does, whatever its inline assembly holds.
    Case("instruction_an_armv4_core_lacks",
         (Source("inline.c", "void barrier(void) { __asm__ volatile(\".arch armv7-a\\n\\tdsb\\n\\t"
                             ".arch armv4\"); }\n", ("--armv4",)),),
         "dsb\tsy' is not an ARMv4 instruction"),
    Case("conditional_instruction_an_armv4_core_lacks",
         (Source("bx.s", ".arch armv4t\n.text\n\tbxeq lr\n", ("--armv4",)),),
         "bxeq\tlr' is not an ARMv4 instruction"),
    # crc32b, which no ARMv7 core has.
    Case("instruction_the_disassembler_does_not_know",
         (Source("word.s", ".text\n.inst 0xe1010042\n", ("--armv4",)),),
         "<unknown>' is not an ARMv4 instruction"),
    *[Case(f"armv4_lacks_{name}",
           (Source(f"{name}.s", f".arch armv7-a\n.arch_extension virt\n.text\n\t{text}\n", ("--armv4",)),),
           f"{shown}' is not an ARMv4 instruction")
      for name, text, shown in NOT_ARMV4],
    Case("every_armv4_instruction", (Source("armv4.s", ARMV4_SAMPLE, ("--armv4",)),)),
    # The image's assembly, framed by its own macros: routines, a local one
    # included, and a data label in code.
    Case("framed_by_the_macros",
         (Source("framed.S", '#include "lib/include/asm_macros.inc"\n.text\n.global entry\n'
                             "routine entry\n\tb helper\nendroutine entry\n"
                             "routine helper\n\tldr r0, table\n\tmov pc, lr\nendroutine helper\n"
                             "object table\n\t.word 1\nendobject table\n",
                 ("--framed",), ("-I" + REPOSITORY,)),)),
    *[Case(name, (Source(f"{name}.s", text, ("--framed",)),), message)
      for name, text, message in UNFRAMED],
    Case("division_outside_the_efi_stub",
         (Source("divide.c", "unsigned ratio(unsigned a, unsigned b) { return a / b; }\n",
                 ("--no-divide",)),),
         "calls the division routine __aeabi_uidiv"),
    Case("linker_script_without_zero_initialised_area_bounds",
         (early("clean.c", HIDDEN + "int get(void) { return 1; }\n"),),
         "no symbols found in its .bss output section", script=SCRIPT_WITHOUT_BOUNDS),
]


def compile_source(source, work):
    path = os.path.join(work, source.name)
    with open(path, "w") as f:
        f.write(source.text)
    obj = path + ".o"
    flags = CFLAGS if source.name.endswith(".c") else TARGET_FLAGS
    subprocess.run([CC] + flags + list(source.flags) + ["-c", path, "-o", obj], check=True)
    return obj


def run_checker(case, work):
    script = os.path.join(work, "image.ld")
    with open(script, "w") as f:
        f.write(case.script)
    groups = {}
    for source in case.sources:
        obj = compile_source(source, work)
        for group in source.groups:
            groups.setdefault(group, []).append(obj)
    command = [sys.executable, CHECKER, "--linker-script", script]
    for group, objects in groups.items():
        command += [group] + objects
    return subprocess.run(command, capture_output=True, text=True)


class CheckObjectsTest(unittest.TestCase):
    def test_each_rule(self):
        for case in CASES:
            with self.subTest(case.name), tempfile.TemporaryDirectory() as work:
                run = run_checker(case, work)
                if case.message is None:
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                else:
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn(case.message, run.stderr)
                    problems = [line for line in run.stderr.splitlines() if line]
                    self.assertEqual(len(problems), 1, f"more than the rule's problem:\n{run.stderr}")


def main():
    global CHECKER, CC
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", required=True, help="image/check_objects.py")
    parser.add_argument("--cc", default="clang", help="a clang that targets ARM")
    args, rest = parser.parse_known_args()
    CHECKER, CC = os.path.abspath(args.check), args.cc
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
