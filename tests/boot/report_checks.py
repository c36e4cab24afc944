"""Compares the test kernel's report with what a boot must leave for it.

A check is (what, report key, mask, wanted value): the reported value,
masked, must equal the wanted one. handoff_checks() gives those of the
kernel hand-off contract, which every boot script starts from; more come
from the scripts, processor_rows.handoff_checks() and
hyp_checks.handoff_checks().
"""
import binascii

EVERY_BIT = 0xFFFFFFFF
MODE_MASK = 0x1F
MODE_SVC, MODE_HYP = 0x13, 0x1A
PSR_F, PSR_I, PSR_A = 0x40, 0x80, 0x100
PSR_I_F = PSR_I | PSR_F
SCTLR_M_C = 0x5  # MMU, data cache
KERNEL_LOAD_OFFSET = 0x8000  # the kernel is entered this far above the memory start


def handoff_checks(kernel, entry, r1, r2, mode=MODE_SVC, masks=PSR_I_F, r0=0):
    """The kernel hand-off contract: the kernel's bytes entered at entry (None:
    the script checks the address itself) with r0 = 0, r1 and r2 as given, in
    the mode with the IRQ and FIQ masks as given, MMU and data cache off."""
    checks = [] if entry is None else [("entry address", "entry", EVERY_BIT, entry)]
    return checks + [
        ("r0", "r0", EVERY_BIT, r0),
        ("r1 (machine number)", "r1", EVERY_BIT, r1),
        ("r2 (device tree or boot data)", "r2", EVERY_BIT, r2),
        ("mode", "cpsr", MODE_MASK, mode),
        ("IRQ and FIQ masks", "cpsr", PSR_I_F, masks),
        ("MMU and data cache off", "sctlr", SCTLR_M_C, 0),
        ("kernel length", "length", EVERY_BIT, len(kernel)),
        ("CRC32 of the kernel", "crc", EVERY_BIT, binascii.crc32(kernel)),
    ]


def missing_report(result):
    """Why a run has no report to check, or "" when it has one."""
    if result.report_error:
        return result.report_error
    if result.report is None:
        return "no report from the test kernel" + (" (timeout)" if result.timed_out else "")
    return ""


def failed_checks(report, checks):
    """A message for each check the report fails; a missing key fails."""
    failures = []
    for what, key, mask, want in checks:
        got = report.get(key)
        if got is None:
            failures.append(f"{what}: '{key}' missing from the report")
        elif got & mask != want:
            failures.append(f"{what}: {key} = {got:#x}, want {want:#x} (mask {mask:#x})")
    return failures


def boot_failures(result, checks):
    """The failures of a boot that must report, pass the checks and leave
    QEMU with exit status 0 (the test kernel's semihosting exit)."""
    missing = missing_report(result)
    if missing:
        return [missing]
    failures = failed_checks(result.report, checks)
    if result.returncode != 0:
        failures.append(f"QEMU exit status {result.returncode}, want 0")
    return failures


def with_run(failures, result):
    """The failures with the run's command line and the end of its output
    added, when there are any."""
    if not failures:
        return failures
    return failures + ["command: " + " ".join(result.command), "output:\n" + result.output[-2000:]]
