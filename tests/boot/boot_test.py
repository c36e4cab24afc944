#!/usr/bin/env python3
"""Boots the test kernel inside a Quarn image under QEMU and checks the
hand-off: registers, mode, MMU and data cache, the kernel's bytes and what
the processor row leaves (the section table, HYP state).

  boot_test.py (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
               --work DIR [CASE ...]     run the cases (all when none given)
  boot_test.py --list                    print the case names

Cases come from the tables below: boards, placements and kernel sizes.
The memory past every image's stored bytes holds a pattern, not zeros, at
the start (startup_probes.pattern_fill). On the boards of MAIN_BOARDS the
boots of SIZES run under gdb, which also checks the zero-initialised area as
run_decompression finds it and reads the section table at the kernel's
first instruction; a damaged payload must end in halt_with_message with the
decoder's message. One "rig" case boots the test kernel alone, which proves
what QEMU hands over and the kernel's report.
"""
import os
import random
from dataclasses import dataclass

import boot_inputs
import case_runner
import gdb_session
import hyp_checks
import image_code
import processor_rows
import qemu_runner
import report_checks
import startup_probes
from qemu_runner import BOARDS, MIB, QEMU_KERNEL_OFFSET
from report_checks import KERNEL_LOAD_OFFSET, MODE_HYP, MODE_SVC

BOOT_TIMEOUT = 20  # seconds; a boot takes well under one
CORRUPT = "XZ-compressed data is corrupt"

SIZES = {"small": 16 * 1024, "large": 4 * MIB}
# Kernels padded with bytes that do not compress: the XZ stream is larger
# than the kernel, and the image moves itself above it.
INCOMPRESSIBLE_SIZES = {"random-24mib": 24 * MIB, "random-32mib": 32 * MIB}


@dataclass(frozen=True)
class Placement:
    """How the file gets into memory: QEMU's -kernel loader (offset None), or
    -device loader at the board's free_block + offset, where QEMU passes
    r1 = r2 = 0."""
    name: str
    offset: int = None
    caches_wait: bool = False  # kernel_dest lies just above the image's code


PLACEMENTS = {p.name: p for p in [
    Placement("kernel"),                                 # at RAM + 0x10000
    Placement("ram-start", 0, caches_wait=True),         # kernel_dest above the image
    Placement("kernel-dest", KERNEL_LOAD_OFFSET),        # kernel_dest = image start
]}

# Where the image copies itself, as kernel_dest + this, by placement and
# size; None where it stays. The copy goes to the 256-byte boundary at or
# below the kernel's end + 0x900: for every size kernel_dest + size + 0x900.
# With -kernel the small kernel ends below the image's code; every other
# kernel overlaps it.
MOVES = {
    ("kernel", "small"): None,
    ("kernel", "large"): 0x400900,
    ("ram-start", "small"): 0x4900,
    ("ram-start", "large"): 0x400900,
    ("kernel-dest", "small"): 0x4900,
    ("kernel-dest", "large"): 0x400900,
    ("kernel", "random-24mib"): 0x1800900,
    ("kernel", "random-32mib"): 0x2000900,
}

# Boots at every placement, under gdb.
MAIN_BOARDS = ("virt", "versatilepb", "virt-hyp", "virt-hyp-cortex-a7")


@dataclass(frozen=True)
class Case:
    board: str
    placement: str
    size: str
    kind: str = "image"     # "damaged": one byte of the XZ stream flipped; "rig": no image

    @property
    def name(self):
        return f"{self.kind}.{self.board}.{self.placement}.{self.size}"

    @property
    def observed(self):
        return self.kind == "damaged" or (self.kind == "image" and self.board in MAIN_BOARDS
                                          and self.size in SIZES)


def all_cases():
    cases = [Case(board, p, s) for board in MAIN_BOARDS for p in PLACEMENTS for s in SIZES]
    cases += [Case(board, "kernel", s, "damaged") for board in ("virt", "versatilepb") for s in SIZES]
    cases += [Case("virt", "kernel", s) for s in INCOMPRESSIBLE_SIZES]
    # Every core QEMU emulates, each entering through its own cache routines,
    # with a kernel that fits below the image and one that moves it.
    cores = [b for b in BOARDS if b.startswith("integratorcp-")] + ["collie", "mainstone", "virt-cortex-a7"]
    cases += [Case(board, "kernel", s) for board in cores for s in SIZES]
    cases.append(Case("virt", "kernel", "small", "rig"))
    return cases


def load_address(case):
    """Where -device loader places the file; None for -kernel."""
    placement = PLACEMENTS[case.placement]
    return None if placement.offset is None else BOARDS[case.board].free_block + placement.offset


def loader_registers(case):
    """(RAM start the image finds, r1, r2) as the case's loader leaves them."""
    board = BOARDS[case.board]
    if load_address(case) is None:
        return board.ram, board.machine_number, board.boot_data
    return board.free_block, 0, 0


def moved_to(case):
    """Where the image copies itself; None where it stays."""
    move = MOVES[(case.placement, case.size)]
    return None if move is None else loader_registers(case)[0] + KERNEL_LOAD_OFFSET + move


def image_base(case):
    address = load_address(case)
    return BOARDS[case.board].ram + QEMU_KERNEL_OFFSET if address is None else address


@dataclass(frozen=True)
class Expected:
    checks: list
    kernel_dest: int
    table: processor_rows.SectionTable
    row: int


def expected(case, kernel, image):
    """What the kernel must find: the report's checks, and the section table."""
    board = BOARDS[case.board]
    ram_start, r1, r2 = loader_registers(case)
    kernel_dest = ram_start + KERNEL_LOAD_OFFSET
    base = image_base(case)
    moved = moved_to(case)
    checks = report_checks.handoff_checks(kernel, kernel_dest, r1, r2,
                                          MODE_HYP if board.enters_hyp else MODE_SVC)
    if board.enters_hyp:
        checks += hyp_checks.handoff_checks(image.address("handoff_hyp_vectors", base, moved))
    core = processor_rows.core_of(board)
    checks += processor_rows.handoff_checks(core)
    # build_section_table runs before the move, unless the caches wait for it.
    code = image.address("build_section_table", base,
                         moved if PLACEMENTS[case.placement].caches_wait else None)
    return Expected(checks, kernel_dest, processor_rows.loader_table(ram_start, code),
                    processor_rows.CORES[core].row)


def run_image(case, kernel, boot, image, work):
    """Runs an image boot; its failures."""
    want = expected(case, kernel, image)
    table_range = [(want.table.address, processor_rows.SECTION_TABLE_BYTES)]
    if not case.observed:
        result = qemu_runner.run(boot)
        observed = {}
        read_table = startup_probes.table_reader(boot, want.kernel_dest, want.table, work)
    else:
        probes = [startup_probes.cleared_area_probe(image),
                  startup_probes.kernel_entry_probe(want.kernel_dest, table_range)]
        result, observed = gdb_session.run(boot, startup_probes.plan(image, image_base(case), probes), work)
        read_table = startup_probes.observed_table(observed)
    failures = report_checks.boot_failures(result, want.checks)
    if result.report is not None:
        failures += processor_rows.section_table_failures(result.report, want.table, want.row, read_table)
    if case.observed:
        failures += startup_probes.cleared_area_failures(observed, image)
    return report_checks.with_run(failures, result)


def run_damaged(case, boot, image, work):
    """A damaged payload: the kernel is never entered, the processor halts."""
    plan = startup_probes.plan(image, image_base(case), [startup_probes.halt_probe(image)], end="kill")
    result, observed = gdb_session.run(boot, plan, work)
    failures = startup_probes.halt_failures(observed, image, CORRUPT)
    if result.report is not None or result.report_error:
        failures.append("the kernel was entered from a damaged image")
    return report_checks.with_run(failures, result)


def run_rig(case, tools, work):
    """The test kernel alone, at RAM + 0x10000 with what QEMU passes."""
    board = BOARDS[case.board]
    os.makedirs(work, exist_ok=True)
    kernel_path = os.path.join(work, "kernel.bin")
    kernel = boot_inputs.make_kernel(tools, board.uart, kernel_path, size=SIZES[case.size])
    result = qemu_runner.run(qemu_runner.Boot(board, kernel_path, timeout=BOOT_TIMEOUT))
    checks = report_checks.handoff_checks(kernel, board.ram + QEMU_KERNEL_OFFSET, board.machine_number,
                                          board.boot_data)
    return report_checks.with_run(report_checks.boot_failures(result, checks), result)


def run_case(case, tools, work_root):
    work = os.path.join(work_root, case.name)
    if case.kind == "rig":
        return run_rig(case, tools, work)
    board = BOARDS[case.board]
    if case.size in INCOMPRESSIBLE_SIZES:
        pad_bytes = INCOMPRESSIBLE_SIZES[case.size] - os.path.getsize(tools.kernel_base)
        kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(
            tools, board.uart, work, None, elf=True, pad=random.Random(pad_bytes).randbytes(pad_bytes))
    else:
        kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, board.uart, work,
                                                                         SIZES[case.size], elf=True)
    image = image_code.LinkedImage(image_path, elf_path)
    boot_file = image_path
    if case.kind == "damaged":
        boot_file = os.path.join(work, "damaged.bin")
        boot_inputs.damage_image(image_path, boot_file)
    fill = startup_probes.pattern_fill(image, image_base(case), work, moved_to(case))
    boot = qemu_runner.Boot(board, boot_file, load_address(case), timeout=BOOT_TIMEOUT, extra=fill)
    if case.kind == "damaged":
        return run_damaged(case, boot, image, work)
    return run_image(case, kernel, boot, image, work)


def main():
    case_runner.main(case_runner.argument_parser(__doc__), {c.name: c for c in all_cases()},
                     lambda case, tools, args: run_case(case, tools, args.work),
                     work_help="directory for the kernels and images")


if __name__ == "__main__":
    main()
