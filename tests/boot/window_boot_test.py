#!/usr/bin/env python3
"""Boots Quarn images whose code runs outside the cacheable window of the
section table, and checks the table the kernel finds below it.

  window_boot_test.py (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                      [--dtc F] --work DIR [CASE ...]   run the cases (all when none given)
  window_boot_test.py --list                            print the case names

The window covers 256 MiB from kernel_dest - 16 KiB rounded down to 256 KiB.
A device tree whose usable range starts well above the image puts the image
below the window; an image in the last megabyte of a 3 GiB virt board puts
kernel_dest at 0xf8008000, where the window would pass 2^32 and so holds no
section, and the running code in the last section, which has no next one.
Only the sections of the running code may then be cacheable.
"""
import argparse
import binascii
import dataclasses
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import boot_inputs
import processor_rows
import qemu_runner
from qemu_runner import BOARDS, MIB

QEMU_KERNEL_OFFSET = 0x10000  # where -kernel places a file
KERNEL_SIZE = 16 * 1024
BOOT_TIMEOUT = 20  # seconds


@dataclass(frozen=True)
class Case:
    name: str
    board: qemu_runner.Board
    kernel_dest: int
    load_address: int = None   # None: -kernel, at RAM + 0x10000
    usable_range: tuple = None  # (start, size) in a tree passed with -dtb
    tree_cells: int = 1


CASES = {c.name: c for c in [
    # ARMv5 flags (0x1e): the code in sections 0 and 1, the window from 32 MiB.
    Case("versatilepb.code-below-window", BOARDS["versatilepb"], 0x02008000,
         usable_range=(32 * MIB, 16 * MIB)),
    # ARMv7 flags (0x0e): the code sections must stay executable.
    Case("virt.code-below-window", BOARDS["virt"], 0x44008000,
         usable_range=(0x44000000, 64 * MIB), tree_cells=2),
    Case("virt.top-of-memory", dataclasses.replace(BOARDS["virt"], memory="3G"), 0xF8008000,
         load_address=0xFFF00000),
]}


def tree_source(case):
    """A tree with one memory node (QEMU replaces it by the board's RAM) and
    the usable range under /chosen."""
    n = case.tree_cells

    def cells(value):
        return " ".join(f"{(value >> (32 * i)) & 0xFFFFFFFF:#x}" for i in reversed(range(n)))

    start, size = case.usable_range
    ram = case.board.ram
    return (f"/dts-v1/;\n/ {{\n\t#address-cells = <{n}>;\n\t#size-cells = <{n}>;\n"
            f"\tchosen {{ quarn,usable-memory-range = <{cells(start)} {cells(size)}>; }};\n"
            f"\tmemory@{ram:x} {{ device_type = \"memory\"; reg = <{cells(ram)} {cells(256 * MIB)}>; }};\n"
            f"}};\n")


def run_case(case, tools, dtc, work):
    os.makedirs(work, exist_ok=True)
    kernel_path = os.path.join(work, "kernel.bin")
    kernel = boot_inputs.make_kernel(tools, case.board.uart, kernel_path, size=KERNEL_SIZE)
    image_path, elf_path = os.path.join(work, "image.bin"), os.path.join(work, "image.elf")
    boot_inputs.make_image(tools, kernel, kernel_path, image_path, elf_path)
    extra = ()
    if case.usable_range:
        source, tree = os.path.join(work, "tree.dts"), os.path.join(work, "tree.dtb")
        with open(source, "w") as f:
            f.write(tree_source(case))
        subprocess.run([dtc, "-q", "-I", "dts", "-O", "dtb", "-o", tree, source], check=True)
        extra = ("-dtb", tree)
    result = qemu_runner.run(qemu_runner.Boot(case.board, image_path, case.load_address,
                                              timeout=BOOT_TIMEOUT, extra=extra))
    if result.report_error or result.report is None:
        return [result.report_error or "no report from the test kernel", "output:\n" + result.output[-2000:]]

    image_base = case.board.ram + QEMU_KERNEL_OFFSET if case.load_address is None else case.load_address
    checks = [("entry address", "entry", 0xFFFFFFFF, case.kernel_dest),
              ("CRC32 of the kernel", "crc", 0xFFFFFFFF, binascii.crc32(kernel))]
    checks += processor_rows.handoff_checks(processor_rows.core_of(case.board), case.kernel_dest,
                                            image_base, len(kernel), processor_rows.read_symbols(elf_path))
    failures = []
    for what, key, mask, want in checks:
        got = result.report.get(key)
        if got is None or got & mask != want:
            failures.append(f"{what}: {key} = {'missing' if got is None else hex(got)}, want {want:#x}")
    if failures:
        failures.append("command: " + " ".join(result.command))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    boot_inputs.add_tool_arguments(parser)
    parser.add_argument("--dtc", default="dtc", help="the device-tree compiler")
    parser.add_argument("--work", help="directory for the kernels, images and trees")
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()

    if args.list:
        print("\n".join(CASES))
        return
    tools = boot_inputs.tools_from(args, parser)
    if not args.work:
        parser.error("--work is needed")
    unknown = [name for name in args.cases if name not in CASES]
    if unknown:
        parser.error("unknown case " + ", ".join(unknown))
    chosen = [CASES[name] for name in args.cases] if args.cases else list(CASES.values())
    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        outcomes = list(pool.map(lambda c: run_case(c, tools, args.dtc, os.path.join(args.work, c.name)),
                                 chosen))
    failed = 0
    for case, failures in zip(chosen, outcomes):
        print(f"{'FAIL' if failures else 'ok  '} {case.name}")
        for line in failures:
            print("     " + line)
        failed += bool(failures)
    if failed:
        sys.exit(f"{failed} of {len(chosen)} boots failed")


if __name__ == "__main__":
    main()
