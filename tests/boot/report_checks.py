"""Compares the test kernel's report with what a boot must leave for it.

A check is (what, report key, mask, wanted value): the reported value,
masked, must equal the wanted one. The check lists come from the scripts,
processor_rows.handoff_checks() and hyp_checks.handoff_checks().
"""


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
