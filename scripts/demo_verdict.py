#!/usr/bin/env python3
"""The demo's verdict: reads what the test kernel reported on QEMU's virt
board and says in words where and how it was entered and whether its CRC32
matches the kernel file: PASS or FAIL (exit status 0 or 1).

  demo_verdict.py --kernel FILE --output BOOT_LOG --status QEMU_STATUS --seconds LIMIT
"""
import argparse
import binascii
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "boot"))
import qemu_runner  # noqa: E402  (the report's format and the board's loader)
import report_checks  # noqa: E402  (the kernel hand-off contract)

BOARD = qemu_runner.BOARDS["virt"]
MODES = {0x10: "user", 0x11: "FIQ", 0x12: "IRQ", 0x13: "SVC", 0x17: "abort", 0x1A: "HYP", 0x1B: "undefined",
         0x1F: "system"}
TIMEOUT_STATUS = 124  # timeout(1)


def verdict(report, kernel):
    """(passed, the sentence saying what the kernel was handed)."""
    entry, mode = report.get("entry", 0), report.get("cpsr", 0) & report_checks.MODE_MASK
    r0, r1, r2 = (report.get(k, 0) for k in ("r0", "r1", "r2"))
    mmu_off = report.get("sctlr", 0) & report_checks.SCTLR_M_C == 0
    crc, want_crc = report.get("crc", 0), binascii.crc32(kernel)
    crc_matches = crc == want_crc and report.get("length") == len(kernel)
    checks = report_checks.handoff_checks(kernel, BOARD.ram + report_checks.KERNEL_LOAD_OFFSET,
                                          BOARD.machine_number, BOARD.boot_data)
    passed = not report_checks.failed_checks(report, checks)
    text = (f"the kernel was entered at {entry:#x} (RAM start + {entry - BOARD.ram:#x}) in "
            f"{MODES.get(mode, hex(mode))} mode with r0 = {r0:#x}, r1 = {r1:#x}, r2 = {r2:#x} "
            f"(QEMU passes r1 = {BOARD.machine_number:#x} and its device tree at {BOARD.boot_data:#x}), "
            f"MMU and data cache {'off' if mmu_off else 'ON'}; its CRC32 {crc:08x} "
            + ("matches the kernel file" if crc_matches else f"does not match the kernel file's {want_crc:08x}"))
    return passed, text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--output", required=True, help="what QEMU printed")
    parser.add_argument("--status", type=int, required=True, help="the exit status of timeout and QEMU")
    parser.add_argument("--seconds", type=int, required=True, help="the time limit of the boot")
    args = parser.parse_args()
    with open(args.kernel, "rb") as f:
        kernel = f.read()
    with open(args.output, errors="replace") as f:
        output = f.read()
    try:
        report = qemu_runner.parse_report(output)
    except qemu_runner.ReportError as e:
        report, problem = None, str(e)
    else:
        problem = "the test kernel printed no report"
    if args.status == TIMEOUT_STATUS:
        sys.exit(f"demo: FAIL: the boot hung: QEMU was stopped after {args.seconds} s "
                 f"({'with a complete report' if report else problem})")
    if report is None:
        sys.exit(f"demo: FAIL: {problem} (QEMU exit status {args.status})")
    passed, text = verdict(report, kernel)
    if args.status != 0:
        passed, text = False, text + f"; QEMU exit status {args.status}, not 0"
    print(f"demo: {'PASS' if passed else 'FAIL'}: {text}")
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
