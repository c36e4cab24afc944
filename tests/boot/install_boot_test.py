#!/usr/bin/env python3
"""Installs quarn-mkimage with cmake --install, moves the prefix elsewhere,
builds an image with the moved tool under strace and boots it in QEMU.

  install_boot_test.py --build DIR --source DIR

Passes when the moved tool builds the image from its own prefix, opens no
file of the build or source tree, and the image boots the test kernel with
the hand-off every image must give (through the self-move: the kernel is
large).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import boot_inputs
import boot_test
import image_code
import qemu_runner
import report_checks

CASE = boot_test.Case("virt", "kernel", "large")
# A path in an strace line: the first quoted argument of a file call, with
# the directory descriptor it is relative to when there is one.
TRACED_PATH = re.compile(r'^\d+\s+\w+\((?:(AT_FDCWD|\d+), )?"([^"]*)"')


def traced_paths(trace, cwd):
    """The paths the trace names, made absolute against the tool's working
    directory; a path relative to a descriptor names no file by itself."""
    paths = []
    with open(trace) as f:
        for m in map(TRACED_PATH.match, f):
            if m and (m.group(2).startswith("/") or m.group(1) in (None, "AT_FDCWD")) and m.group(2):
                paths.append(os.path.normpath(os.path.join(cwd, m.group(2))))
    return paths


def run_moved_tool(tools, build, work, kernel_path, kernel):
    """Installs, moves the prefix, runs its tool under strace; returns
    (image path, ELF path, the moved prefix, the paths the tool and the
    linker touched)."""
    installed, moved = os.path.join(work, "installed"), os.path.join(work, "moved")
    subprocess.run(["cmake", "--install", build, "--prefix", installed], check=True,
                   stdout=subprocess.DEVNULL)
    os.rename(installed, moved)
    image, elf, trace = (os.path.join(work, name) for name in ("image.bin", "image.elf", "trace"))
    zero_fill = tools.variant_module().work_bytes(kernel)
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace,
                    os.path.join(moved, "bin", "quarn-mkimage"), "--kernel", kernel_path,
                    "--zero-fill", str(zero_fill), "-o", image, "--elf", elf], check=True, cwd=work)
    return image, elf, moved, traced_paths(trace, work)


def trace_failures(paths, moved, forbidden):
    failures = [f"the moved tool opened {p}" for p in paths
                if any(p == root or p.startswith(root + os.sep) for root in forbidden)]
    for name in ("image.ld", "libquarn_image.a"):
        if os.path.join(moved, "lib", "quarn", name) not in paths:
            failures.append(f"the moved tool did not read its own lib/quarn/{name}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="host build directory")
    parser.add_argument("--source", required=True, help="source directory")
    args = parser.parse_args()
    build, source = os.path.abspath(args.build), os.path.abspath(args.source)
    variant_tool = os.path.join(source, "tests", "kernel", "make_test_kernel.py")
    tools = boot_inputs.tools_from(argparse.Namespace(build=build, mkimage=None, kernel_base=None,
                                                      variant_tool=variant_tool), parser)
    work = tempfile.mkdtemp(prefix="quarn-install.")
    try:
        kernel_path = os.path.join(work, "kernel.bin")
        uart = qemu_runner.BOARDS[CASE.board].uart
        kernel = boot_inputs.make_kernel(tools, uart, kernel_path, size=boot_test.SIZES[CASE.size])
        image, elf, moved, paths = run_moved_tool(tools, build, work, kernel_path, kernel)
        failures = trace_failures(paths, moved, [build, source])
        result = qemu_runner.run(qemu_runner.Boot(qemu_runner.BOARDS[CASE.board], image,
                                                  timeout=boot_test.BOOT_TIMEOUT))
        checks = boot_test.expected(CASE, kernel, image_code.LinkedImage(image, elf)).checks
        failures += report_checks.boot_failures(result, checks)
    finally:
        shutil.rmtree(work)
    for line in failures:
        print("FAIL " + line)
    if failures:
        sys.exit(1)
    print("ok: the moved prefix's quarn-mkimage built an image that boots, reading nothing of the build")


if __name__ == "__main__":
    main()
