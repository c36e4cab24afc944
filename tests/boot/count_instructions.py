#!/usr/bin/env python3
"""Counts the instructions a Quarn image executes from its entry to the
kernel's, for a realistic payload: the test kernel padded with one of the
benchmark payloads.

  count_instructions.py --build DIR [--payload code|kernel-like | --pad-file FILE]
                        [--work DIR] [--phases]

QEMU runs virt/cortex-a15 with -icount shift=0 (one nanosecond per
instruction), where the generic timer ticks once per 16 instructions; the
test kernel reports CNTVCT on entry. The same kernel booted without the image
gives the baseline (QEMU's loader stub and the kernel's own first
instructions), so the difference is the image's work. The padding is what
bench/fetch_arm_code.sh writes for the payload named (code by default),
unless --pad-file names another file. It also prints the compressed bits
per output byte and the image's overhead: its size less the XZ stream's, and
the part of it that is code and data (the rest aligns the data section to
4 KiB).

With --phases it also counts, on virt (Cortex-A15, ARMv7), versatilepb
(ARM926, ARMv5TEJ, whose clean is a test-and-clean loop) and integratorcp
with a PXA270 (ARMv5TE, whose clean reads to evict), the instructions spent
in build_section_table, in each clean, in disable_caches and in the
unpacking, split into LzmaDec, the ARM converter with CRC32 and the rest
(phase_counts.py, with gdb-multiarch); the three boards run side by side.
"""
import argparse
from concurrent.futures import ThreadPoolExecutor
import os
import subprocess
import sys
import tempfile

import boot_inputs
import image_code
import phase_counts
import qemu_runner

INSTRUCTIONS_PER_TICK = 16
FETCH_SCRIPT = os.path.join(os.path.dirname(boot_inputs.SOURCE_DIR), "bench", "fetch_arm_code.sh")


def arm_code(work, payload, pad_file):
    if pad_file:
        return pad_file
    if not os.path.exists(FETCH_SCRIPT):
        sys.exit(f"count_instructions: {FETCH_SCRIPT} is missing: give --pad-file")
    path = os.path.join(work, f"{payload}.bin")
    if not os.path.exists(path):
        subprocess.run(["bash", FETCH_SCRIPT, payload, path], check=True)
    return path


def stream_and_own_size(elf_path):
    """Bytes of the image's XZ stream (payload_size_word follows it), and of
    what the image stores besides the stream and the zero bytes that align
    its data section: everything before the stream, payload_size_word and
    the data section."""
    symbols = image_code.read_symbols(elf_path)
    stream = symbols["payload_end"] - symbols["payload_start"] - 4
    return stream, symbols["payload_start"] + 4 + symbols["image_end"] - symbols["got_start"]


def entry_ticks(result, what):
    if result.report is None or "cntvct" not in result.report:
        sys.exit(f"count_instructions: no CNTVCT from the {what} boot\n"
                 f"command: {' '.join(result.command)}\n{result.output[-2000:]}")
    return result.report["cntvct"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    boot_inputs.add_tool_arguments(parser)
    parser.add_argument("--payload", choices=["code", "kernel-like"], default="code",
                        help="benchmark payload to pad the kernel with")
    parser.add_argument("--pad-file", help="another file to pad the kernel with")
    parser.add_argument("--work", help="directory for the files made (default: a temporary one)")
    parser.add_argument("--phases", action="store_true",
                        help="also count the phases on an ARMv7 and two ARMv5 cores")
    args = parser.parse_args()
    tools = boot_inputs.tools_from(args, parser)

    with tempfile.TemporaryDirectory() as temporary:
        work = args.work or temporary
        os.makedirs(work, exist_ok=True)
        board = qemu_runner.BOARDS["virt"]
        with open(arm_code(work, args.payload, args.pad_file), "rb") as f:
            pad = f.read()
        kernel_path = os.path.join(work, "kernel.bin")
        image_path, elf_path = os.path.join(work, "image.bin"), os.path.join(work, "image.elf")
        kernel = boot_inputs.make_kernel(tools, board.uart, kernel_path, pad=pad)
        boot_inputs.make_image(tools, kernel, kernel_path, image_path, elf_path)
        stream, own = stream_and_own_size(elf_path)
        image_size = os.path.getsize(image_path)

        direct, image = qemu_runner.run_all([
            qemu_runner.Boot(board, kernel_path, icount=True, timeout=120),
            qemu_runner.Boot(board, image_path, icount=True, timeout=300)])
        ticks = entry_ticks(image, "image") - entry_ticks(direct, "direct")
        instructions = ticks * INSTRUCTIONS_PER_TICK
        print(f"kernel: {len(kernel)} bytes, stream: {stream} bytes "
              f"({stream * 8 / len(kernel):.3f} bits per output byte), image: {image_size} bytes "
              f"(overhead {image_size - stream} bytes, of them code and data {own})")
        print(f"image entry to kernel entry: {instructions} instructions "
              f"(+/- {INSTRUCTIONS_PER_TICK}), {instructions / len(kernel):.2f} per output byte")
        if args.phases:
            print_phases(tools, pad, work)


def print_phases(tools, pad, work):
    def count(name):
        board = qemu_runner.BOARDS[name]
        kernel_path = os.path.join(work, f"kernel.{name}.bin")
        image_path, elf_path = os.path.join(work, f"image.{name}.bin"), os.path.join(work, f"image.{name}.elf")
        kernel = boot_inputs.make_kernel(tools, board.uart, kernel_path, pad=pad)
        boot_inputs.make_image(tools, kernel, kernel_path, image_path, elf_path)
        counts = phase_counts.count_phases(board, image_path, image_code.LinkedImage(image_path, elf_path),
                                           work)
        return phase_counts.describe(board, counts, len(kernel))
    boards = ("virt", "versatilepb", "integratorcp-pxa270")
    with ThreadPoolExecutor(len(boards)) as pool:
        for lines in pool.map(count, boards):
            print("\n".join(lines))


if __name__ == "__main__":
    main()
