#!/usr/bin/env python3
"""Boots Quarn images under QEMU with device trees (-dtb) that place the
start of RAM elsewhere, and checks that the test kernel was entered at that
start + 0x8000 with the tree in r2.

  dt_boot_test.py (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                  [--dtc F] --work DIR [CASE ...]   run the cases (all when none given)
  dt_boot_test.py --list                            print the case names

QEMU replaces a tree's memory nodes by the board's RAM (device_trees.py).
The image, loaded at RAM + 0x10000, starts from the default RAM start of
its own 128 MiB block, which that /memory node always holds: so here it is
the usable range that moves the start. Boots without a tree in r2 (ATAGs,
or 0) are cases of boot_test.py.
"""
import os
from dataclasses import dataclass

import boot_inputs
import case_runner
import device_trees
import qemu_runner
import report_checks
from qemu_runner import BOARDS, MIB
from report_checks import KERNEL_LOAD_OFFSET

KERNEL_SIZE = 16 * 1024
BOOT_TIMEOUT = 20  # seconds; a boot takes well under one


@dataclass(frozen=True)
class Case:
    name: str
    board: str
    usable_range: tuple  # (start, size) of "quarn,usable-memory-range", or None
    memory_start: int    # what the image must find


def ram(board, offset):
    return BOARDS[board].ram + offset


CASES = {c.name: c for c in [
    # 64 MiB into RAM: the kernel, the image below it and the tree above it
    # stay apart.
    Case("virt.usable-range", "virt", (ram("virt", 64 * MIB), 64 * MIB), ram("virt", 64 * MIB)),
    Case("virt.usable-range-rounded", "virt", (ram("virt", 65 * MIB), 32 * MIB), ram("virt", 66 * MIB)),
    # The bank at 0 holds the default start, 0.
    Case("versatilepb.bank-at-0", "versatilepb", None, 0),
    Case("versatilepb.usable-range-rounded", "versatilepb", (33 * MIB, 16 * MIB), 34 * MIB),
]}


def prepare(case, tools, dtc, work):
    """Writes the case's kernel, image and tree; returns (kernel bytes, image, tree)."""
    uart = BOARDS[case.board].uart
    kernel, image_path, _ = boot_inputs.make_kernel_and_image(tools, uart, work, KERNEL_SIZE)
    source = device_trees.board_tree(case.board, case.usable_range)
    return kernel, image_path, device_trees.compile_tree(dtc, source, work)


def expected_report(case, kernel):
    return report_checks.handoff_checks(kernel, case.memory_start + KERNEL_LOAD_OFFSET,
                                        BOARDS[case.board].machine_number,
                                        device_trees.TREE_BOARDS[case.board].tree_address)


def run_case(case, tools, dtc, work_root):
    kernel, image, tree = prepare(case, tools, dtc, os.path.join(work_root, case.name))
    board = BOARDS[case.board]
    boot = qemu_runner.Boot(board, image, timeout=BOOT_TIMEOUT, extra=("-dtb", tree))
    result = qemu_runner.run(boot)
    failures = report_checks.boot_failures(result, expected_report(case, kernel))
    return report_checks.with_run(failures, result)


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--dtc", default="dtc", help="the device-tree compiler")
    case_runner.main(parser, CASES, lambda case, tools, args: run_case(case, tools, args.dtc, args.work),
                     work_help="directory for the kernels, images and trees")


if __name__ == "__main__":
    main()
