#!/usr/bin/env python3
"""Enters Quarn images in each processor mode a boot loader may leave them
in, through the entry-mode pre-loader, and checks that the kernel is handed
what an entry in supervisor mode hands it.

  entry_mode_boot_test.py --preloader preloader.bin
                          (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                          [--dtc F] --work DIR [CASE ...]   run the cases (all when none given)
  entry_mode_boot_test.py --list                            print the case names

QEMU's -kernel loader starts the pre-loader (tests/arm/preloader) with the
board's r1 and r2; it switches to the case's mode with IRQ and FIQ masked
(or, in supervisor mode, with them enabled, and the A bit clear or set),
sets every other register of the loader's mode and every banked register of
the entry mode to junk, and enters the image placed 1 MiB into RAM. With a
tree, its usable range moves the start of RAM, so that an image that loses
the tree pointer on the way unpacks the kernel elsewhere; without one, r2 is
the board's own boot data (ATAGs, or on virt QEMU's tree). Either way the
kernel must start at the memory start + 0x8000, in supervisor mode with
IRQ and FIQ masked and the A bit as it was, with r0 = 0 and r1, r2 as the
loader passed them, and find the entry status in the SPSR, which holds the
image's entry_mode_record.

The "direct" cases place the test kernel itself where the image would go:
it reports the state the pre-loader leaves (the mode and masks, r1 and r2
kept, junk in r0), which proves the pre-loader.
"""
import os
from dataclasses import dataclass

import boot_inputs
import case_runner
import device_trees
import preloader
import qemu_runner
import report_checks
from qemu_runner import BOARDS, MIB, QEMU_KERNEL_OFFSET
from report_checks import KERNEL_LOAD_OFFSET, MODE_SVC, PSR_A, PSR_I_F

ENTRY_STATUS_BITS = 0x1FF  # A, I, F, T and the mode

KERNEL_SIZE = 16 * 1024
IMAGE_OFFSET = MIB  # the image's place above the start of RAM
BOOT_TIMEOUT = 20  # seconds; a boot takes well under one
MODES = {"fiq": 0x11, "irq": 0x12, "svc": 0x13, "abt": 0x17, "und": 0x1B, "sys": 0x1F}
# The masks an entry leaves set, as CPSR bits: "masked" as QEMU's loader
# leaves them (A, I, F), "unmasked" none, "aborts-masked" A alone.
MASKS = {"masked": PSR_A | PSR_I_F, "unmasked": 0, "aborts-masked": PSR_A}

# Per board: the usable range of its tree, which the image must take as the
# start of RAM.
USABLE_RANGES = {
    "virt": (0x44000000, 64 * MIB),
    "versatilepb": (32 * MIB, 16 * MIB),
    "integratorcp-sa1100": (32 * MIB, 16 * MIB),
}


@dataclass(frozen=True)
class Case:
    board: str
    mode: str
    tree: bool          # a tree passed with -dtb; otherwise the board's own r2
    image: bool = True  # False: the test kernel entered directly
    masks: str = "masked"

    @property
    def name(self):
        masks = "" if self.masks == "masked" else f".{self.masks}"
        if not self.image:
            return f"direct.{self.board}.{self.mode}{masks}"
        return f"image.{self.board}.{self.mode}{masks}.{'tree' if self.tree else 'no-tree'}"

    @property
    def status(self):
        """The CPSR bits 8-0 the pre-loader enters with."""
        return MODES[self.mode] | MASKS[self.masks]


def all_cases():
    entries = [(board, mode, "masked") for board in ("virt", "versatilepb") for mode in MODES]
    # An ARMv4 core, whose FIQ mode banks the same registers.
    entries.append(("integratorcp-sa1100", "fiq", "masked"))
    # Supervisor mode with interrupts enabled: masked at the hand-off, the
    # A bit as it was.
    entries += [("virt", "svc", "unmasked"), ("virt", "svc", "aborts-masked"),
                ("versatilepb", "svc", "unmasked")]
    cases = [Case(board, mode, tree, masks=masks) for board, mode, masks in entries
             for tree in (True, False)]
    cases += [Case(board, mode, False, image=False, masks=masks) for board, mode, masks in entries]
    return cases


def expected_report(case, kernel):
    """For an image, what an entry in supervisor mode hands the kernel; for
    the test kernel alone, what the pre-loader leaves."""
    board = BOARDS[case.board]
    if case.tree:
        memory_start = USABLE_RANGES[case.board][0]
        r2 = device_trees.TREE_BOARDS[case.board].tree_address
    else:
        memory_start, r2 = board.ram, board.boot_data
    if not case.image:
        return report_checks.handoff_checks(kernel, board.ram + IMAGE_OFFSET, board.machine_number, r2,
                                            MODES[case.mode], case.status & PSR_I_F,
                                            r0=board.ram + QEMU_KERNEL_OFFSET)  # the pre-loader's junk base
    checks = report_checks.handoff_checks(kernel, memory_start + KERNEL_LOAD_OFFSET,
                                          board.machine_number, r2, MODE_SVC)
    return checks + [
        ("A bit as at entry", "cpsr", PSR_A, case.status & PSR_A),
        ("entry_mode_record (SPSR): the entry status", "spsr", ENTRY_STATUS_BITS, case.status),
    ]


def prepare(case, tools, work):
    """Writes the case's kernel and the file the pre-loader enters; returns
    (kernel bytes, that file)."""
    uart = BOARDS[case.board].uart
    if case.image:
        kernel, image, _ = boot_inputs.make_kernel_and_image(tools, uart, work, KERNEL_SIZE)
        return kernel, image
    os.makedirs(work, exist_ok=True)
    kernel_path = os.path.join(work, "kernel.bin")
    return boot_inputs.make_kernel(tools, uart, kernel_path, size=KERNEL_SIZE), kernel_path


def run_case(case, tools, args):
    work = os.path.join(args.work, case.name)
    board = BOARDS[case.board]
    kernel, image = prepare(case, tools, work)
    image_address = board.ram + IMAGE_OFFSET
    preloader_path = os.path.join(work, "preloader.bin")
    preloader.write_preloader(args.preloader, preloader_path, image_address, case.status)
    extra = ()
    if case.tree:
        source = device_trees.board_tree(case.board, USABLE_RANGES[case.board])
        extra = ("-dtb", device_trees.compile_tree(args.dtc, source, work))
    result = qemu_runner.run(preloader.boot(board, preloader_path, image, image_address,
                                            BOOT_TIMEOUT, extra))
    failures = report_checks.boot_failures(result, expected_report(case, kernel))
    return report_checks.with_run(failures, result)


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--preloader", help="preloader.bin of the ARM build")
    parser.add_argument("--dtc", default="dtc", help="the device-tree compiler")
    case_runner.main(parser, {c.name: c for c in all_cases()}, run_case,
                     work_help="directory for the kernels, images, trees and pre-loaders",
                     check=lambda args, parser: boot_inputs.find_arm_program(args, parser, "preloader",
                                                                             "preloader.bin"))


if __name__ == "__main__":
    main()
