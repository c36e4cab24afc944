#!/usr/bin/env python3
"""Boots the test kernel inside a Quarn image under QEMU and checks the
hand-off: registers, mode, MMU and data cache, and the kernel's bytes.

  boot_test.py (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
               --work DIR [CASE ...]     run the cases (all when none given)
  boot_test.py --list                    print the case names

Cases come from the tables below: boards, placements and kernel sizes.
"""
import binascii
import os
import random
from dataclasses import dataclass

import boot_inputs
import case_runner
import hyp_checks
import processor_rows
import qemu_runner
import report_checks
from qemu_runner import BOARDS, MIB

KERNEL_LOAD_OFFSET = 0x8000  # kernel_dest = RAM start + this
QEMU_KERNEL_OFFSET = 0x10000  # where -kernel places a file
MODE_SVC, MODE_HYP = 0x13, 0x1A
PSR_I_F = 0xC0
SCTLR_M_C = 0x5  # MMU, data cache
BOOT_TIMEOUT = 20  # seconds; a boot takes well under one
DAMAGED_WAIT = 5  # seconds a damaged image is watched for a report

# kernel_dest + a small kernel stays below the code the image runs at
# RAM + 0x10000 + 0x1000 (no self-move with -kernel); a large one overlaps it.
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


PLACEMENTS = {p.name: p for p in [
    Placement("kernel"),                                 # at RAM + 0x10000
    Placement("ram-start", 0),                           # caches deferred, self-move
    Placement("kernel-dest", KERNEL_LOAD_OFFSET),        # kernel_dest = image start
]}


@dataclass(frozen=True)
class Case:
    board: str
    placement: str
    size: str
    image: bool = True      # False: the test kernel booted without an image
    damaged: bool = False   # one byte of the XZ stream flipped: must never boot

    @property
    def name(self):
        kind = "damaged" if self.damaged else ("image" if self.image else "direct")
        return f"{kind}.{self.board}.{self.placement}.{self.size}"


def all_cases():
    cases = []
    for board in ("virt", "versatilepb", "virt-hyp", "virt-hyp-cortex-a7"):
        cases += [Case(board, p, s) for p in PLACEMENTS for s in SIZES]
    cases += [Case(board, "kernel", s, damaged=True) for board in ("virt", "versatilepb") for s in SIZES]
    cases += [Case("virt", "kernel", s) for s in INCOMPRESSIBLE_SIZES]
    # Every core QEMU emulates, each entering through its own cache routines,
    # with a kernel that fits below the image and one that moves it.
    cores = [b for b in BOARDS if b.startswith("integratorcp-")] + ["collie", "mainstone", "virt-cortex-a7"]
    cases += [Case(board, "kernel", s) for board in cores for s in SIZES]
    # The test kernel alone, on every board and core and at every placement
    # of the boards above: proves the harness and what QEMU passes.
    cases += [Case(board, "kernel", "small", image=False) for board in BOARDS]
    cases += [Case(board, p, "small", image=False) for board in ("virt", "versatilepb", "virt-hyp")
              for p in PLACEMENTS if p != "kernel"]
    return cases


def load_address(case):
    """Where -device loader places the file; None for -kernel."""
    placement = PLACEMENTS[case.placement]
    return None if placement.offset is None else BOARDS[case.board].free_block + placement.offset


def expected_handoff(case, kernel, symbols=None):
    """(what, report key, mask, wanted value) for every check of a boot;
    symbols are the image's, for what its processor row leaves behind."""
    board = BOARDS[case.board]
    address = load_address(case)
    if address is None:
        ram_start, r1, r2 = board.ram, board.machine_number, board.boot_data
    else:
        ram_start, r1, r2 = board.free_block, 0, 0
    if case.image:
        entry = ram_start + KERNEL_LOAD_OFFSET
    else:
        entry = board.ram + QEMU_KERNEL_OFFSET if address is None else address
    every = 0xFFFFFFFF
    checks = [
        ("entry address", "entry", every, entry),
        ("r0", "r0", every, 0),
        ("r1 (machine number)", "r1", every, r1),
        ("r2 (boot data)", "r2", every, r2),
        ("mode", "cpsr", 0x1F, MODE_HYP if board.enters_hyp else MODE_SVC),
        ("IRQ and FIQ masked", "cpsr", PSR_I_F, PSR_I_F),
        ("MMU and data cache off", "sctlr", SCTLR_M_C, 0),
        ("kernel length", "length", every, len(kernel)),
        ("CRC32 of the kernel", "crc", every, binascii.crc32(kernel)),
    ]
    if board.enters_hyp and not case.image:
        checks.append(("HYP MMU and data cache off", "hsctlr", SCTLR_M_C, 0))
    if case.image:
        image_base = board.ram + QEMU_KERNEL_OFFSET if address is None else address
        if board.enters_hyp:
            checks += hyp_checks.handoff_checks(image_base, entry, len(kernel), symbols)
        checks += processor_rows.handoff_checks(processor_rows.core_of(board), entry, image_base,
                                                len(kernel), symbols)
    return checks


def prepare(case, tools, work):
    """Writes the case's kernel and the file to boot; returns (kernel bytes,
    file, the image's symbols or None)."""
    uart = BOARDS[case.board].uart
    if case.size in INCOMPRESSIBLE_SIZES:
        pad_bytes = INCOMPRESSIBLE_SIZES[case.size] - os.path.getsize(tools.kernel_base)
        kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(
            tools, uart, work, None, elf=True, pad=random.Random(pad_bytes).randbytes(pad_bytes))
        return kernel, image_path, processor_rows.read_symbols(elf_path)
    size = SIZES[case.size]
    if not case.image:
        os.makedirs(work, exist_ok=True)
        kernel_path = os.path.join(work, "kernel.bin")
        return boot_inputs.make_kernel(tools, uart, kernel_path, size=size), kernel_path, None
    kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, uart, work, size, elf=True)
    symbols = processor_rows.read_symbols(elf_path)
    if not case.damaged:
        return kernel, image_path, symbols
    damaged_path = os.path.join(work, "damaged.bin")
    boot_inputs.damage_image(image_path, damaged_path)
    return kernel, damaged_path, symbols


def failures_of(case, kernel, result, symbols=None):
    """What went wrong in the run, as a list of messages (empty: passed)."""
    if case.damaged:
        if result.report is not None or result.report_error:
            return ["the kernel was entered from a damaged image"]
        if not result.timed_out:
            return [f"QEMU ended (status {result.returncode}) instead of halting"]
        return []
    return report_checks.boot_failures(result, expected_handoff(case, kernel, symbols))


def run_case(case, tools, work_root):
    kernel, file, symbols = prepare(case, tools, os.path.join(work_root, case.name))
    boot = qemu_runner.Boot(BOARDS[case.board], file, load_address(case),
                            timeout=DAMAGED_WAIT if case.damaged else BOOT_TIMEOUT)
    result = qemu_runner.run(boot)
    return report_checks.with_run(failures_of(case, kernel, result, symbols), result)


def main():
    case_runner.main(case_runner.argument_parser(__doc__), {c.name: c for c in all_cases()},
                     lambda case, tools, args: run_case(case, tools, args.work),
                     work_help="directory for the kernels and images")


if __name__ == "__main__":
    main()
