#!/usr/bin/env python3
"""Runs the commands of the README's section on booting one's own kernel as
written, each block of them under a time limit, in a temporary directory
that holds links to the build, scripts/ and tests/, an initrd.img and its
own $HOME, and checks what each printed.

  readme_test.py --build DIR --source DIR

Every block must end with status 0; a block that boots must show the test
kernel's whole report (and no hex dumps) with the CRC32 of kernel.bin, and
the texts the table below names for it.
"""
import argparse
import binascii
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
import case_runner  # noqa: E402  (the outcome lines)
import qemu_runner  # noqa: E402  (the test kernel's report)

SECTION = "## Booting an image of your own kernel"
BLOCK_SECONDS = 120
INITRD_BYTES = 300 * 1024

# A phrase of a block: texts its output must hold.
EXPECTED = {
    "AAVMF32_CODE.fd": ["EFI stub: Booting Quarn Kernel...",
                        "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path"],
    "bootz ${kernel_addr_r} - ": ["Starting kernel ..."],
    "bootz ${kernel_addr_r} ${ramdisk_addr_r}:${filesize}": ["Starting kernel ..."],
    "bootefi ${kernel_addr_r}:${filesize}": ["EFI stub: Booting Quarn Kernel..."],
    "bootargs=initrd=initrd.img": ["EFI stub: Loaded initrd from command line option"],
}
# Texts no block may print.
NEVER = ["EFI stub: ERROR", "EFI stub: WARNING", "QTD ", "Wrong Ramdisk", "## Error"]


def readme_blocks(readme):
    """The indented code blocks of the section, in order."""
    with open(readme) as f:
        text = f.read()
    section = text[text.index(SECTION) + len(SECTION):]
    section = section[:section.find("\n## ")] if "\n## " in section else section
    blocks, current = [], []
    for line in section.splitlines() + [""]:
        if line.startswith("    "):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current) + "\n")
            current = []
    return blocks


def prepare(work, build, source):
    os.symlink(build, os.path.join(work, "build"))
    for name in ("scripts", "tests"):
        os.symlink(os.path.join(source, name), os.path.join(work, name))
    os.makedirs(os.path.join(work, "home"))
    with open(os.path.join(work, "initrd.img"), "wb") as f:
        f.write(bytes((i * 7 + 3) & 0xFF for i in range(INITRD_BYTES)))


def block_failures(block, work):
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    try:
        p = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block], cwd=work, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=BLOCK_SECONDS)
    except subprocess.TimeoutExpired:
        return [f"still running after {BLOCK_SECONDS} s"]
    output = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
    failures = [] if p.returncode == 0 else [f"exit status {p.returncode}"]
    lines = qemu_runner.plain_lines(output)
    for phrase, texts in EXPECTED.items():
        if phrase in block:
            failures += [f"'{t}' missing" for t in texts if not any(t in line for line in lines)]
    failures += [f"printed '{t}'" for t in NEVER if any(t in line for line in lines)]
    if "qemu-system-arm" in block:
        failures += report_failures(output, work)
    if failures:
        failures.append("output:\n" + output[-3000:])
    return failures


def report_failures(output, work):
    try:
        report = qemu_runner.parse_report(output)
    except qemu_runner.ReportError as e:
        return [str(e)]
    if report is None:
        return ["no report from the test kernel"]
    with open(os.path.join(work, "kernel.bin"), "rb") as f:
        kernel = f.read()
    if report.get("crc") != binascii.crc32(kernel) or report.get("length") != len(kernel):
        return [f"the kernel's CRC32 {report.get('crc', 0):08x} is not kernel.bin's {binascii.crc32(kernel):08x}"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the host build directory")
    parser.add_argument("--source", required=True, help="the source directory, with README.md")
    args = parser.parse_args()
    blocks = readme_blocks(os.path.join(args.source, "README.md"))
    if not blocks:
        sys.exit(f"no commands in the README's section '{SECTION}'")
    with tempfile.TemporaryDirectory(prefix="quarn-readme.") as work:
        prepare(work, os.path.abspath(args.build), os.path.abspath(args.source))
        outcomes = [(re.sub(r"\s+", " ", block.split("\n")[0])[:90], block_failures(block, work))
                    for block in blocks]
    case_runner.finish(outcomes, "blocks of the README")


if __name__ == "__main__":
    main()
