#!/usr/bin/env python3
"""Boots Quarn images under QEMU with device trees (-dtb) that place the
start of RAM elsewhere, and checks that the test kernel was entered at that
start + 0x8000 with the tree in r2.

  dt_boot_test.py (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                  [--dtc F] --work DIR [CASE ...]   run the cases (all when none given)
  dt_boot_test.py --list                            print the case names

QEMU replaces a tree's root memory nodes by one /memory node holding the
board's RAM and loads the tree at RAM + min(RAM / 2, 128 MiB); /chosen
keeps "quarn,usable-memory-range". The image, loaded at RAM + 0x10000,
starts from the default RAM start of its own 128 MiB block, which that
/memory node always holds: so here it is the usable range that moves the
start. Boots without a tree in r2 (ATAGs, or 0) are cases of boot_test.py.
"""
import argparse
import binascii
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import boot_inputs
import qemu_runner
from qemu_runner import BOARDS, MIB

KERNEL_LOAD_OFFSET = 0x8000
KERNEL_SIZE = 16 * 1024
BOOT_TIMEOUT = 20  # seconds; a boot takes well under one


@dataclass(frozen=True)
class TreeBoard:
    """A board's RAM as its tree describes it, and where QEMU loads the tree."""
    cells: int  # "#address-cells" and "#size-cells" of the tree
    ram_size: int
    tree_address: int


TREE_BOARDS = {
    "virt": TreeBoard(cells=2, ram_size=256 * MIB, tree_address=0x48000000),
    "versatilepb": TreeBoard(cells=1, ram_size=128 * MIB, tree_address=0x04000000),
}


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


def cells(value, count):
    return " ".join(f"{(value >> (32 * i)) & 0xFFFFFFFF:#x}" for i in reversed(range(count)))


def tree_source(case):
    board = TREE_BOARDS[case.board]
    n = board.cells

    def entry(start, size):
        return f"<{cells(start, n)} {cells(size, n)}>"

    chosen = ""
    if case.usable_range:
        chosen = f"\tchosen {{\n\t\tquarn,usable-memory-range = {entry(*case.usable_range)};\n\t}};\n\n"
    start = BOARDS[case.board].ram
    return (f"/dts-v1/;\n\n/ {{\n\t#address-cells = <{n}>;\n\t#size-cells = <{n}>;\n\n{chosen}"
            f"\tmemory@{start:x} {{\n\t\tdevice_type = \"memory\";\n"
            f"\t\treg = {entry(start, board.ram_size)};\n\t}};\n}};\n")


def prepare(case, tools, dtc, work):
    """Writes the case's kernel, image and tree; returns (kernel bytes, image, tree)."""
    os.makedirs(work, exist_ok=True)
    kernel_path = os.path.join(work, "kernel.bin")
    kernel = boot_inputs.make_kernel(tools, BOARDS[case.board].uart, kernel_path, size=KERNEL_SIZE)
    image_path = os.path.join(work, "image.bin")
    boot_inputs.make_image(tools, kernel, kernel_path, image_path)
    source_path = os.path.join(work, "tree.dts")
    with open(source_path, "w") as f:
        f.write(tree_source(case))
    tree_path = os.path.join(work, "tree.dtb")
    subprocess.run([dtc, "-q", "-I", "dts", "-O", "dtb", "-o", tree_path, source_path], check=True)
    return kernel, image_path, tree_path


def failures_of(case, kernel, result):
    if result.report_error:
        return [result.report_error]
    if result.report is None:
        return ["no report from the test kernel" + (" (timeout)" if result.timed_out else "")]
    checks = [
        ("entry address", "entry", case.memory_start + KERNEL_LOAD_OFFSET),
        ("r0", "r0", 0),
        ("r2 (the tree)", "r2", TREE_BOARDS[case.board].tree_address),
        ("kernel length", "length", len(kernel)),
        ("CRC32 of the kernel", "crc", binascii.crc32(kernel)),
    ]
    failures = []
    for what, key, want in checks:
        got = result.report.get(key)
        if got != want:
            failures.append(f"{what}: {key} = {'missing' if got is None else hex(got)}, want {want:#x}")
    if result.returncode != 0:
        failures.append(f"QEMU exit status {result.returncode}, want 0")
    return failures


def run_case(case, tools, dtc, work_root):
    kernel, image, tree = prepare(case, tools, dtc, os.path.join(work_root, case.name))
    board = BOARDS[case.board]
    boot = qemu_runner.Boot(board, image, timeout=BOOT_TIMEOUT, extra=("-dtb", tree))
    result = qemu_runner.run(boot)
    failures = failures_of(case, kernel, result)
    if failures:
        failures.append("command: " + " ".join(result.command))
        failures.append("output:\n" + result.output[-2000:])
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
        outcomes = list(pool.map(lambda c: run_case(c, tools, args.dtc, args.work), chosen))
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
