#!/usr/bin/env python3
"""Boots Quarn images whose code runs outside the cacheable window of the
section table, and checks the table the kernel finds below it.

  window_boot_test.py (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                      [--dtc F] --work DIR [CASE ...]   run the cases (all when none given)
  window_boot_test.py --list                            print the case names

With kernel_dest at the memory start + 0x8000 the window covers the 256 MiB
from the memory start. A device tree whose usable range starts well above
the image puts the image below the window; an image in the last megabyte of
a 3 GiB virt board puts kernel_dest at 0xf8008000, where the window would
pass 2^32 and so holds no section, and the running code in the last
section, which has no next one. Only the sections of the running code may
then be cacheable. (Where the window's 256 KiB rounding matters, kernel_dest
is no 2 MiB boundary + 0x8000: only the EFI entry takes such an address, and
harness_boot_test.py has those cases.)
"""
import dataclasses
import os
from dataclasses import dataclass

import boot_inputs
import case_runner
import device_trees
import image_code
import processor_rows
import qemu_runner
import report_checks
import startup_probes
from qemu_runner import BOARDS, MIB, QEMU_KERNEL_OFFSET
from report_checks import KERNEL_LOAD_OFFSET

KERNEL_SIZE = 16 * 1024
BOOT_TIMEOUT = 20  # seconds


@dataclass(frozen=True)
class Case:
    name: str
    board: qemu_runner.Board
    memory_start: int           # what the image finds; kernel_dest is 0x8000 above
    load_address: int = None    # None: -kernel, at RAM + 0x10000
    usable_range: tuple = None  # (start, size) in a tree passed with -dtb
    tree_cells: int = 1


# In every case the image stays where it was placed (the kernel lies far
# above it) and switches the caches on at once: build_section_table runs in
# the image as placed.
CASES = {c.name: c for c in [
    # ARMv5 flags (0x1e): the code in sections 0 and 1, the window from 32 MiB.
    Case("versatilepb.code-below-window", BOARDS["versatilepb"], 0x02000000,
         usable_range=(32 * MIB, 16 * MIB)),
    # ARMv7 flags (0x0e): the code sections must stay executable.
    Case("virt.code-below-window", BOARDS["virt"], 0x44000000,
         usable_range=(0x44000000, 64 * MIB), tree_cells=2),
    Case("virt.top-of-memory", dataclasses.replace(BOARDS["virt"], memory="3G"), 0xF8000000,
         load_address=0xFFF00000),
]}


def tree_source(case):
    """A tree with one memory node (QEMU replaces it by the board's RAM) and
    the usable range under /chosen."""
    return device_trees.memory_tree(case.tree_cells, (case.board.ram, 256 * MIB), case.usable_range)


def image_base(case):
    return case.board.ram + QEMU_KERNEL_OFFSET if case.load_address is None else case.load_address


def run_case(case, tools, dtc, work_root):
    work = os.path.join(work_root, case.name)
    kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, case.board.uart, work,
                                                                     KERNEL_SIZE, elf=True)
    image = image_code.LinkedImage(image_path, elf_path)
    extra = ()
    if case.usable_range:
        extra = ("-dtb", device_trees.compile_tree(dtc, tree_source(case), work))
    boot = qemu_runner.Boot(case.board, image_path, case.load_address, timeout=BOOT_TIMEOUT, extra=extra)
    result = qemu_runner.run(boot)
    missing = report_checks.missing_report(result)
    if missing:
        return [missing, "output:\n" + result.output[-2000:]]
    kernel_dest = case.memory_start + KERNEL_LOAD_OFFSET
    core = processor_rows.core_of(case.board)
    if case.load_address is None:  # QEMU's -kernel loader: the board number, the tree
        r1, r2 = case.board.machine_number, device_trees.TREE_BOARDS[case.board.name].tree_address
    else:
        r1 = r2 = 0
    checks = report_checks.handoff_checks(kernel, kernel_dest, r1, r2)
    checks += processor_rows.handoff_checks(core)
    failures = report_checks.failed_checks(result.report, checks)
    table = processor_rows.loader_table(case.memory_start,
                                        image.address("build_section_table", image_base(case)))
    read_table = startup_probes.table_reader(boot, kernel_dest, table, work)
    failures += processor_rows.section_table_failures(result.report, table,
                                                      processor_rows.CORES[core].row, read_table)
    return report_checks.with_run(failures, result)


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--dtc", default="dtc", help="the device-tree compiler")
    case_runner.main(parser, CASES, lambda case, tools, args: run_case(case, tools, args.dtc, args.work),
                     work_help="directory for the kernels, images and trees")


if __name__ == "__main__":
    main()
