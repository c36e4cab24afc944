#!/usr/bin/env python3
"""The demo's verdict over a table of boots: a good report, each way a boot
can go wrong (entry, mode, registers, MMU, CRC, QEMU's status), a boot that
hung and one with no report; checks the exit status and the verdict's words.

  demo_verdict_test.py
"""
import binascii
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "boot"))
import case_runner  # noqa: E402  (the outcome lines)

SCRIPT = os.path.join(HERE, "..", "..", "scripts", "demo_verdict.py")
KERNEL = bytes(range(256)) * 64
GOOD = {"entry": 0x40008000, "r0": 0, "r1": 0xFFFFFFFF, "r2": 0x48000000, "cpsr": 0x800001D3,
        "sctlr": 0x00C55078, "length": len(KERNEL), "crc": binascii.crc32(KERNEL)}


def report(**changes):
    values = dict(GOOD, **changes)
    return "QTK begin\r\n" + "".join(f"QTK {k}={v:08x}\r\n" for k, v in values.items()) + "QTK end\r\n"


# (name, what QEMU printed, its status, the verdict's status, words it holds)
CASES = [
    ("pass", report(), 0, 0, "demo: PASS: the kernel was entered at 0x40008000 (RAM start + 0x8000) in SVC mode "
                             "with r0 = 0x0, r1 = 0xffffffff, r2 = 0x48000000"),
    ("crc_matches", report(), 0, 0, f"its CRC32 {binascii.crc32(KERNEL):08x} matches the kernel file"),
    ("wrong_entry", report(entry=0x40010000), 0, 1, "demo: FAIL: the kernel was entered at 0x40010000"),
    ("hyp_mode", report(cpsr=0x1DA), 0, 1, "in HYP mode"),
    ("wrong_r2", report(r2=0x100), 0, 1, "r2 = 0x100"),
    ("mmu_on", report(sctlr=0x00C55079), 0, 1, "MMU and data cache ON"),
    ("crc_differs", report(crc=0x1234), 0, 1, "its CRC32 00001234 does not match the kernel file's"),
    ("qemu_failed", report(), 1, 1, "QEMU exit status 1, not 0"),
    ("hung_after_report", report(), 124, 1, "demo: FAIL: the boot hung: QEMU was stopped after 30 s"),
    ("hung_without_report", "", 124, 1, "the boot hung: QEMU was stopped after 30 s (the test kernel printed no"),
    ("no_report", "firmware noise\n", 0, 1, "demo: FAIL: the test kernel printed no report (QEMU exit status 0)"),
    ("report_cut_short", "QTK begin\r\nQTK r0=00000000\r\n", 0, 1, "demo: FAIL: the report did not end"),
]


def case_failures(output, qemu_status, status, words):
    with tempfile.TemporaryDirectory() as work:
        kernel, log = os.path.join(work, "kernel"), os.path.join(work, "boot.log")
        with open(kernel, "wb") as f:
            f.write(KERNEL)
        with open(log, "w") as f:
            f.write(output)
        p = subprocess.run([sys.executable, SCRIPT, "--kernel", kernel, "--output", log,
                            "--status", str(qemu_status), "--seconds", "30"], capture_output=True, text=True)
    said = p.stdout + p.stderr
    failures = []
    if p.returncode != status:
        failures.append(f"exit status {p.returncode}, want {status}")
    if words not in said or said.count("\n") != 1:
        failures.append(f"said {said!r}, want one line with {words!r}")
    return failures


def main():
    case_runner.finish([(name, case_failures(*rest)) for name, *rest in CASES], "cases")


if __name__ == "__main__":
    main()
