#!/usr/bin/env python3
"""Boots Quarn images placed at the exact edges of the two bounds that
decide whether the image moves itself out of the kernel's way, and checks,
through gdb, whether and where it moved.

  self_move_boot_test.py --preloader preloader.bin
                         (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                         [--dtc F] --work DIR [CASE ...]   run the cases (all when none given)
  self_move_boot_test.py --list                            print the case names

The image stays where it is when kernel_dest lies at least the heap and the
section table (0x14000 bytes) above its stack top, or when the kernel ends
at or below its fixup_and_unpack; otherwise it copies itself to the 256-byte
boundary at or below the kernel's end + 0x900. On virt, a tree whose usable
range starts at 0x44000000 puts kernel_dest at 0x44008000 wherever the image
lies; the entry-mode pre-loader (tests/arm/preloader) enters the image in
supervisor mode with that tree in r2. Each case places the image or sizes
the kernel so that a bound holds exactly, or is missed by the least step (a
word of placement, a byte of kernel). gdb_driver.py sees the jump into the
copy, and the case says where the copy must begin.
"""
import os
from dataclasses import dataclass

import boot_inputs
import case_runner
import device_trees
import gdb_session
import image_code
import preloader
import report_checks
import startup_probes
from qemu_runner import BOARDS, MIB
from report_checks import KERNEL_LOAD_OFFSET, MODE_SVC, PSR_A, PSR_I_F

BOARD = BOARDS["virt"]
MEMORY_START = 0x44000000
KERNEL_DEST = MEMORY_START + KERNEL_LOAD_OFFSET
USABLE_RANGE = (MEMORY_START, 64 * MIB)
BOUND_ABOVE_STACK_TOP = 0x10000 + 0x4000  # heap and section table
MODE_SVC_MASKED = MODE_SVC | PSR_A | PSR_I_F  # as QEMU's loader enters
BOOT_TIMEOUT = 30  # seconds


@dataclass(frozen=True)
class Case:
    """bound: "stack-top" places the image so that its stack top lies
    BOUND_ABOVE_STACK_TOP + shift below kernel_dest; "code-end" places it at
    kernel_dest + 1 MiB less the offset of fixup_and_unpack, so that a
    kernel of 1 MiB ends exactly there, and the kernel has 1 MiB + shift
    bytes. moved_to: where the copy begins, as kernel_dest + this; None
    where the image stays."""
    name: str
    bound: str
    kernel_size: int
    shift: int
    moved_to: int


CASES = {c.name: c for c in [
    # kernel_dest = stack top + 0x14000: stays. The image lies less than
    # 1 MiB below kernel_dest, so the caches wait and caches_pending_bit is
    # set in the word compared: the bound holds with a byte to spare.
    Case("stack-top-bound-exact", "stack-top", 0x4080, 0, None),
    # The image a word higher: kernel_dest is 4 bytes short, so it moves, to
    # (kernel_dest + 0x4080 + 0x900) rounded down to 256 bytes.
    Case("stack-top-bound-missed", "stack-top", 0x4080, -4, 0x4900),
    # The kernel ends exactly at fixup_and_unpack: stays.
    Case("code-end-bound-exact", "code-end", MIB, 0, None),
    # One byte more: moves, to (kernel_dest + 1 MiB + 1 + 0x900) rounded down.
    Case("code-end-bound-missed", "code-end", MIB + 1, 0, MIB + 0x900),
]}


def image_address(case, image):
    if case.bound == "stack-top":
        return KERNEL_DEST - BOUND_ABOVE_STACK_TOP - case.shift - image["stack_top"]
    return KERNEL_DEST + MIB - image["fixup_and_unpack"]


def move_failures(case, observed, image, base):
    moved = observed.get("moved")
    if case.moved_to is None:
        return [] if moved is None else [f"moved itself by {moved:#x}, want it to stay"]
    if moved is None:
        return ["stayed, want it to move" + (f" ({observed['error']})" if "error" in observed else "")]
    source = (base + image["check_placement"]) & ~0x1F
    want = KERNEL_DEST + case.moved_to - source
    if moved != want:
        return [f"moved itself by {moved:#x} to {source + moved:#x}, "
                f"want {KERNEL_DEST + case.moved_to:#x}"]
    return []


def run_case(case, tools, args):
    work = os.path.join(args.work, case.name)
    kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, BOARD.uart, work,
                                                                     case.kernel_size, elf=True)
    image = image_code.LinkedImage(image_path, elf_path)
    base = image_address(case, image)
    preloader_path = os.path.join(work, "preloader.bin")
    preloader.write_preloader(args.preloader, preloader_path, base, MODE_SVC_MASKED)
    tree = device_trees.compile_tree(args.dtc, device_trees.board_tree("virt", USABLE_RANGE), work)
    boot = preloader.boot(BOARD, preloader_path, image_path, base, BOOT_TIMEOUT, ("-dtb", tree))
    probes = [startup_probes.kernel_entry_probe(KERNEL_DEST, [])]
    result, observed = gdb_session.run(boot, startup_probes.plan(image, base, probes), work)
    checks = report_checks.handoff_checks(kernel, KERNEL_DEST, BOARD.machine_number,
                                          device_trees.TREE_BOARDS["virt"].tree_address,
                                          masks=PSR_I_F)
    failures = report_checks.boot_failures(result, checks) + move_failures(case, observed, image, base)
    return report_checks.with_run(failures, result)


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--preloader", help="preloader.bin of the ARM build")
    parser.add_argument("--dtc", default="dtc", help="the device-tree compiler")
    case_runner.main(parser, CASES, run_case,
                     work_help="directory for the kernels, images, trees and pre-loaders",
                     check=lambda args, parser: boot_inputs.find_arm_program(args, parser, "preloader",
                                                                             "preloader.bin"))


if __name__ == "__main__":
    main()
