#!/usr/bin/env python3
"""Boots Quarn images through U-Boot's bootz under QEMU, in supervisor mode
and, with virtualization=on, in HYP mode, and checks what the test kernel
was handed.

  uboot_boot_test.py [--u-boot u-boot.bin]
                     (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                     --work DIR [CASE ...]   run the cases (all when none given)
  uboot_boot_test.py --list                  print the case names

U-Boot (Debian's u-boot-qemu, qemu_arm) is driven without a keyboard: its
environment comes from the second flash bank and says to load the image
that QEMU offers through fw_cfg (-kernel) and to boot it with bootz and
U-Boot's own device tree. bootz enters the image at kernel_addr_r with
r1 = machid.
"""
import os
import re
import sys
from dataclasses import dataclass

import boot_inputs
import case_runner
import hyp_checks
import image_code
import processor_rows
import qemu_runner
import report_checks
import startup_probes
from qemu_runner import MIB
from report_checks import KERNEL_LOAD_OFFSET, MODE_HYP, MODE_SVC

sys.path.insert(0, os.path.join(boot_inputs.SOURCE_DIR, "..", "scripts"))
import uboot_env  # noqa: E402  (the environment flash image)

U_BOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
RAM_START = 0x40000000
KERNEL_ADDR_R = int(uboot_env.DEFAULTS["kernel_addr_r"], 16)  # where bootz runs the image
KERNEL_DEST = RAM_START + KERNEL_LOAD_OFFSET
MACHID = 0x1234
BOOT_TIMEOUT = 30  # seconds; a boot takes about one
SIZES = {"small": 16 * 1024, "large": 4 * MIB}
# Where the image copies itself, by size: the small kernel ends below the
# image's code, the large one overlaps it, so the image moves to the
# 256-byte boundary at or below its end + 0x900.
MOVES = {"small": None, "large": KERNEL_DEST + 4 * MIB + 0x900}

MACHID_VARIABLE = {"machid": f"{MACHID:x}"}
BOOTCMD = "printenv fdtcontroladdr; qfw load ${kernel_addr_r} ${ramdisk_addr_r}; " \
          "bootz ${kernel_addr_r} - ${fdtcontroladdr}"


@dataclass(frozen=True)
class Case:
    hyp: bool
    size: str

    @property
    def name(self):
        return f"{'hyp' if self.hyp else 'svc'}.{self.size}"

    def board(self):
        machine = "virt,virtualization=on" if self.hyp else "virt"
        return qemu_runner.Board(self.name, machine, "cortex-a15", RAM_START, "pl011:0x09000000",
                                 machine_number=MACHID, boot_data=0, free_block=0, memory="1024",
                                 enters_hyp=self.hyp)


CASES = {c.name: c for c in [Case(hyp, size) for hyp in (False, True) for size in SIZES]}


def expected_report(case, kernel, image, tree):
    checks = report_checks.handoff_checks(kernel, KERNEL_DEST, MACHID, tree,
                                          MODE_HYP if case.hyp else MODE_SVC)
    checks += processor_rows.handoff_checks("cortex-a15")
    if case.hyp:
        vectors = image.address("handoff_hyp_vectors", KERNEL_ADDR_R, MOVES[case.size])
        checks += hyp_checks.handoff_checks(vectors)
    return checks


def failures_of(case, kernel, image, boot, result, work):
    """What went wrong in the run; r2 must hold the tree whose address the
    bootcmd printed before bootz."""
    tree = re.search(r"^fdtcontroladdr=([0-9a-fA-F]+)", result.output, re.M)
    if tree is None:
        return ["U-Boot did not run the environment's bootcmd"]
    failures = report_checks.boot_failures(result,
                                           expected_report(case, kernel, image, int(tree.group(1), 16)))
    if result.report is None:
        return failures
    # The caches come on at once (kernel_dest lies below the image), before
    # any move.
    table = processor_rows.loader_table(RAM_START, image.address("build_section_table", KERNEL_ADDR_R))
    read_table = startup_probes.table_reader(boot, KERNEL_DEST, table, work)
    return failures + processor_rows.section_table_failures(
        result.report, table, processor_rows.CORES["cortex-a15"].row, read_table)


def run_case(case, tools, u_boot, work_root):
    work = os.path.join(work_root, case.name)
    kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, "pl011:0x09000000", work,
                                                                     SIZES[case.size], elf=True)
    image = image_code.LinkedImage(image_path, elf_path)
    flash_path = os.path.join(work, "environment.flash")
    uboot_env.write_flash(flash_path, BOOTCMD, MACHID_VARIABLE)

    extra = ("-bios", u_boot, "-drive", f"if=pflash,unit=1,format=raw,file={flash_path},readonly=on")
    boot = qemu_runner.Boot(case.board(), image_path, timeout=BOOT_TIMEOUT, extra=extra)
    result = qemu_runner.run(boot)
    return report_checks.with_run(failures_of(case, kernel, image, boot, result, work), result)


def check_u_boot(args, parser):
    if not os.path.exists(args.u_boot):
        parser.error(f"{args.u_boot} does not exist (install u-boot-qemu)")


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--u-boot", default=U_BOOT, help="U-Boot for QEMU's virt board")
    case_runner.main(parser, CASES, lambda case, tools, args: run_case(case, tools, args.u_boot, args.work),
                     work_help="directory for the kernels, images and flash banks", check=check_u_boot)


if __name__ == "__main__":
    main()
