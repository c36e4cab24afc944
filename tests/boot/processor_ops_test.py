#!/usr/bin/env python3
"""The processor operations table and the cache routines of a Quarn image,
run under QEMU and watched where their work shows nowhere else: QEMU has no
caches, so a clean that skips its loop leaves no trace in memory.

  processor_ops_test.py --harness boot_harness.elf
                        (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                        --work DIR [CASE ...]   run the cases (all when none given)
  processor_ops_test.py --list                  print the case names

"row" cases: the boot harness (tests/arm/boot_harness.cpp) has the image's
own lookup find the row for a main ID that QEMU's -cpu midr= makes the
Cortex-A15 report, and prints it. "clean-v7" cases: the harness calls
clean_caches with a range on the Cortex-A15 (64-byte lines, cleaned by
address); every clean-by-address operation is logged by QEMU
(qemu_trace.py) with the line's address. "read-v4" cases: the read-to-evict
clean, clean_caches_v4, called by the harness with a main ID value, or run
in a boot on the PXA270, where every load of its loop is logged. Expected
values are worked out by hand from the cache type registers of the cores.
A register QEMU gives no other value (ID_MMFR1, the cache type register)
is set through gdb just after the routine reads it.
"""
import os
from dataclasses import dataclass

import boot_inputs
import case_runner
import gdb_session
import harness_boot_test
import image_code
import processor_rows
import qemu_runner
import qemu_trace
from harness_boot_test import IMAGE_ADDRESS
from qemu_runner import BOARDS, QEMU_KERNEL_OFFSET

KERNEL_SIZE = 16 * 1024
CACHES_PENDING = 1


def virt(cpu="cortex-a15", midr=None):
    return qemu_runner.Board(f"virt-{cpu}", "virt", cpu + (f",midr={midr:#x}" if midr else ""),
                             0x40000000, "pl011:0x09000000", machine_number=0, boot_data=0,
                             free_block=0, memory="256M")


@dataclass(frozen=True)
class RowCase:
    """The lookup finds this row of processor_op_table for the main ID."""
    label: str
    midr: int
    row: int

    @property
    def name(self):
        return f"row.{self.label}"


@dataclass(frozen=True)
class CleanCase:
    """clean_caches(start, end) cleans exactly these lines."""
    label: str
    start: int
    end: int
    lines: tuple
    kdest: int = 0
    id_mmfr1: int = None  # what the routine reads, when not the core's own
    whole: int = 0        # whole-cache cleans

    @property
    def name(self):
        return f"clean-v7.{self.label}"


@dataclass(frozen=True)
class ReadCase:
    """clean_caches_v4 reads loads words step bytes apart from its own code
    up: called by the harness with midr on cpu, or (midr None) in a boot on
    the board."""
    label: str
    board: str
    loads: int
    step: int
    midr: str = None  # "ctr": the core's own cache type value
    kdest: int = 0
    ctr: int = None   # what the routine reads, when not the core's own

    @property
    def name(self):
        return f"read-v4.{self.label}"


CASES = [
    # Where an earlier, more specific row must win over a later one.
    RowCase("arm926-before-generic-v5tej", 0x41069265, 5),
    RowCase("marvell-0x693-before-marvell-v5te", 0x56056930, 9),
    RowCase("faraday-fa526", 0x66015261, 12),
    RowCase("faraday-with-bit0-clear-gets-returns", 0x66015260, 18),
    RowCase("arm-0x720-clean-is-a-return", 0x41807200, 2),
    RowCase("arm-0x770-with-bit23-gets-returns", 0x418077A1, 6),
    RowCase("arm-v6-0xb36", 0x4107B360, 16),
    RowCase("arm-cpuid-0xb76-not-the-v6-row", 0x410FB760, 17),
    RowCase("unknown-implementer-v4", 0x12010000, 18),
    # Rows no emulated core reaches.
    RowCase("arm-bits-15-12-zero", 0x41560600, 0),
    RowCase("arm-0x710", 0x41007100, 1),
    RowCase("arm-0x740-protection-unit", 0x41807400, 3),
    RowCase("marvell-variant1-0x813", 0x56158131, 10),
    RowCase("marvell-other-v5te", 0x56251311, 11),
] + [
    # The cores QEMU emulates, with the main ID it reports for them (the
    # ARM926 is the first case above).
    RowCase(name, core.midr, core.row) for name, core in processor_rows.CORES.items() if name != "arm926"
] + [
    # Lines of 64 bytes: each line that holds a byte of [start, end).
    CleanCase("two-lines", 0x80008010, 0x80008050, (0x80008000, 0x80008040)),
    CleanCase("one-whole-line", 0x80008000, 0x80008040, (0x80008000,)),
    CleanCase("empty-at-a-line-boundary", 0x80008040, 0x80008040, ()),
    CleanCase("empty-inside-a-line", 0x80008010, 0x80008010, (0x80008000,)),
    CleanCase("across-2-gib", 0x7FFFFFC0, 0x80000040, (0x7FFFFFC0, 0x80000000)),
    CleanCase("last-lines-of-memory", 0xFFFFFF80, 0x00000000, (0xFFFFFF80, 0xFFFFFFC0)),
    CleanCase("caches-pending", 0x80008010, 0x80008050, (), kdest=CACHES_PENDING),
    # ID_MMFR1 bits 19:16 not 0: one whole-cache clean, whatever the range.
    CleanCase("whole-cache-announced", 0x80008010, 0x80108050, (), id_mmfr1=0x00010000, whole=1),
    # A cache type register equal to the main ID: 64 KiB in 32-byte steps.
    ReadCase("ctr-same-as-midr", "virt", 2048, 32, midr="ctr"),
    # Cortex-A15, CTR 0x8444c004: size bits 20:18 = 1 (2 KiB), bit 14 set
    # (half as much again, 3 KiB), line bits 13:12 = 0 (8 bytes).
    ReadCase("cortex-a15-ctr", "virt", 384, 8, midr=0x414FC0F0),
    # Cortex-A7, CTR 0x84448003: 2 KiB, bit 14 clear, 8 bytes.
    ReadCase("cortex-a7-ctr", "virt-cortex-a7", 256, 8, midr=0x410FC075),
    ReadCase("caches-pending", "virt", 0, 0, midr=0x414FC0F0, kdest=CACHES_PENDING),
    # Bits 20:18 = 5 (32 KiB), bit 14 set (48 KiB), bits 13:12 = 2 (32 bytes).
    ReadCase("ctr-48-kib", "virt", 1536, 32, midr=0x414FC0F0, ctr=0x00146000),
    # PXA270, CTR 0x0d172172: bits 20:18 = 5 (32 KiB), bit 14 clear, bits
    # 13:12 = 2 (32 bytes): the kernel's clean before the hand-off.
    ReadCase("pxa270-boot", "integratorcp-pxa270", 1024, 32),
]


def prepare(case, tools, work):
    uart = BOARDS[getattr(case, "board", "virt")].uart
    _, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, uart, work, KERNEL_SIZE, elf=True)
    return image_path, image_code.LinkedImage(image_path, elf_path)


def run_row(case, tools, args, work):
    image_path, image = prepare(case, tools, work)
    words = harness_boot_test.harness_words("lookup", routine=IMAGE_ADDRESS + image["clean_caches"],
                                            table=IMAGE_ADDRESS + image["processor_op_table"])
    result = qemu_runner.run(harness_boot_test.harness_boot(virt(midr=case.midr), args.harness,
                                                            image_path, words))
    want = f"harness: row {case.row:#x}"
    if want not in result.output + result.errors:
        return [f"main ID {case.midr:#x}: '{want}' not printed", "output:\n" + result.output[-1000:]]
    return []


def traced_run(board, image_path, words, args, addresses, work, override=None):
    """The harness run with the addresses logged; override: (address,
    register, value), a register that gdb sets when the address is reached."""
    log = os.path.join(work, "trace.log")
    boot = harness_boot_test.harness_boot(board, args.harness, image_path, words,
                                          qemu_trace.options(addresses, log))
    if override is None:
        return qemu_runner.run(boot), log
    address, register, value = override
    probe = gdb_session.probe("override", address=address, set={register: value})
    result, _ = gdb_session.run(boot, {"probes": [probe]}, work)
    return result, log


def read_override(image, routine, encoding, value):
    """Sets the register that the routine's read (by its encoding) fills to
    value, just after the read."""
    read = image.find(routine, *encoding)
    return IMAGE_ADDRESS + read + 4, image.register_at(read, 12), value


def shown(addresses, most=4):
    text = ", ".join(f"{a:#x}" for a in addresses[:most])
    return f"[{text}{', ...' if len(addresses) > most else ''}]"


def run_clean(case, tools, args, work):
    image_path, image = prepare(case, tools, work)
    entry = IMAGE_ADDRESS + image["clean_caches_v7"]
    operation = IMAGE_ADDRESS + image.find("clean_caches_v7", *image_code.DCCIMVAC)
    whole = IMAGE_ADDRESS + image.find("clean_caches_v7", *image_code.CLEAN_WHOLE_DCACHE)
    line_register = image.register_at(operation - IMAGE_ADDRESS, 12)
    words = harness_boot_test.harness_words("cache-call", routine=IMAGE_ADDRESS + image["clean_caches"],
                                            start=case.start, end=case.end, kdest=case.kdest)
    override = None
    if case.id_mmfr1 is not None:
        override = read_override(image, "clean_caches_v7", image_code.ID_MMFR1_READ, case.id_mmfr1)
    result, log = traced_run(virt(), image_path, words, args, [entry, operation, whole], work, override)
    if "harness: the cache routine returned" not in result.output + result.errors:
        return ["the clean did not return", "output:\n" + (result.output + result.errors)[-1000:]]
    calls = qemu_trace.calls(qemu_trace.read(log), entry)
    if len(calls) != 1:
        return [f"clean_caches_v7 ran {len(calls)} times, want once"]
    lines = tuple(event[line_register] for event in calls[0][1] if event["pc"] == operation)
    whole_word = image.word(whole - IMAGE_ADDRESS)
    wholes = sum(event["pc"] == whole and qemu_trace.passes(event, whole_word) for event in calls[0][1])
    failures = []
    if lines != case.lines:
        failures.append(f"[{case.start:#x}, {case.end:#x}) cleaned {len(lines)} lines {shown(lines)}, "
                        f"want {shown(case.lines)}")
    if wholes != case.whole:
        failures.append(f"{wholes} whole-cache cleans, want {case.whole}")
    return failures


def load_failures(case, image, base, calls, load):
    """One call of clean_caches_v4, whose loads go from its own code up by
    the step, as many as the case says."""
    if len(calls) != 1:
        return [f"clean_caches_v4 ran {len(calls)} times, want once"]
    rn, rm = image.register_at(load - base, 16), image.register_at(load - base, 0)
    loads = [event for event in calls[0][1] if event["pc"] == load]
    addresses = [event[rn] for event in loads]
    failures = []
    if len(addresses) != case.loads:
        failures.append(f"{len(addresses)} loads, want {case.loads}")
    if loads and {event[rm] for event in loads} != {case.step}:
        failures.append(f"steps {sorted({event[rm] for event in loads})}, want {case.step}")
    code = base + image["clean_caches_v4"]
    if addresses and not (addresses[0] % 64 == 0 and code & ~63 <= addresses[0] <= load):
        failures.append(f"the first load reads {addresses[0]:#x}, not its own code's 64-byte block")
    if addresses and addresses != [addresses[0] + case.step * i for i in range(len(addresses))]:
        failures.append(f"the loads are not {case.step} bytes apart")
    return failures


def run_read(case, tools, args, work):
    image_path, image = prepare(case, tools, work)
    board = BOARDS[case.board]
    if case.midr is None:
        # A boot on the board: the image at RAM + 0x10000, no move.
        base = board.ram + QEMU_KERNEL_OFFSET
        entry, load = base + image["clean_caches_v4"], base + image.find("clean_caches_v4",
                                                                         *image_code.LOAD_POST_INDEXED)
        log = os.path.join(work, "trace.log")
        result = qemu_runner.run(qemu_runner.Boot(board, image_path, timeout=30,
                                                  extra=qemu_trace.options([entry, load], log)))
        if result.report is None:
            return ["the boot did not reach the kernel", "output:\n" + result.output[-1000:]]
    else:
        base = IMAGE_ADDRESS
        entry, load = base + image["clean_caches_v4"], base + image.find("clean_caches_v4",
                                                                         *image_code.LOAD_POST_INDEXED)
        midr = case.midr
        if midr == "ctr":
            midr = {"virt": 0x8444C004}[case.board]  # the Cortex-A15's cache type value
        words = harness_boot_test.harness_words("cache-call", routine=entry, midr=midr, kdest=case.kdest)
        override = None
        if case.ctr is not None:
            override = read_override(image, "clean_caches_v4", image_code.CTR_READ, case.ctr)
        result, log = traced_run(virt(board.cpu), image_path, words, args, [entry, load], work, override)
        if "harness: the cache routine returned" not in result.output + result.errors:
            return ["the clean did not return", "output:\n" + (result.output + result.errors)[-1000:]]
    return load_failures(case, image, base, qemu_trace.calls(qemu_trace.read(log), entry), load)


RUNS = {RowCase: run_row, CleanCase: run_clean, ReadCase: run_read}


def run_case(case, tools, args):
    return RUNS[type(case)](case, tools, args, os.path.join(args.work, case.name))


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--harness", help="boot_harness.elf of the ARM build")
    case_runner.main(parser, {c.name: c for c in CASES}, run_case,
                     work_help="directory for the images and QEMU's logs", what="runs",
                     check=lambda args, parser: boot_inputs.find_arm_program(args, parser, "harness",
                                                                             "boot_harness.elf"))


if __name__ == "__main__":
    main()
