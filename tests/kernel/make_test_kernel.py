#!/usr/bin/env python3
"""Makes a variant of the test kernel for one board and one size.

  make_test_kernel.py --base test_kernel.bin --uart pl011:0x09000000
                      [--size N | --pad-file FILE] [--uefi-dump] -o KERNEL

Writes the UART kind and base into the kernel's header (and, with
--uefi-dump, the flag that has it dump in hex what the EFI stub handed
over, after a UEFI boot), pads the kernel
(to N bytes with a deterministic, partly compressible pattern, or by
appending FILE) and sets the header's length to the padded total, which is
what the kernel's CRC32 covers.
"""
import argparse
import struct
import sys

MAGIC = 0x314B5451  # "QTK1"
# The header at offset 4, as tests/kernel/layout.inc lays it out.
HEADER = struct.Struct("<6I")  # magic, length, UART kind, UART base, work bytes, flags
HEADER_OFFSET = 4
FLAG_UEFI_DUMP = 1
UART_KINDS = {"none": 0, "pl011": 1, "sa1100": 2, "pxa": 3}  # pxa: 16550, 4-byte stride

# Padding alternates stretches of pseudo-random bytes with stretches of
# repeated text, so that it compresses, but not to nothing.
PAD_STRETCH = 512
PAD_TEXT = b"Quarn test kernel padding. "


def padding(length):
    out = bytearray()
    state = 0x2545F491
    stretch = 0
    while len(out) < length:
        if stretch % 2 == 0:
            for _ in range(PAD_STRETCH // 4):
                state = (state * 1103515245 + 12345) & 0xFFFFFFFF
                out += struct.pack("<I", state)
        else:
            out += (PAD_TEXT * (PAD_STRETCH // len(PAD_TEXT) + 1))[:PAD_STRETCH]
        stretch += 1
    return bytes(out[:length])


def parse_uart(text):
    kind, _, base = text.partition(":")
    if kind not in UART_KINDS:
        raise ValueError(f"unknown UART kind '{kind}' (known: {', '.join(UART_KINDS)})")
    return UART_KINDS[kind], int(base, 0) if base else 0


def make_variant(base, uart_kind, uart_base, size=None, pad=None, uefi_dump=False):
    """Returns the kernel bytes: base with its header set and the padding."""
    magic, _, _, _, work_bytes, _ = HEADER.unpack_from(base, HEADER_OFFSET)
    if magic != MAGIC:
        raise ValueError("the base binary is not the test kernel (no QTK1 magic)")
    if size is not None:
        if size < len(base):
            raise ValueError(f"--size {size} is smaller than the kernel itself ({len(base)} bytes)")
        pad = padding(size - len(base))
    kernel = bytearray(base) + (pad or b"")
    flags = FLAG_UEFI_DUMP if uefi_dump else 0
    HEADER.pack_into(kernel, HEADER_OFFSET, MAGIC, len(kernel), uart_kind, uart_base, work_bytes, flags)
    return bytes(kernel)


def work_bytes(kernel):
    """The memory the kernel uses past its end (for quarn-mkimage --zero-fill)."""
    return HEADER.unpack_from(kernel, HEADER_OFFSET)[4]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", required=True, help="test_kernel.bin of the build")
    parser.add_argument("--uart", required=True, type=parse_uart,
                        help="KIND:BASE, KIND one of " + ", ".join(UART_KINDS))
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--size", type=lambda t: int(t, 0), help="pad to this many bytes")
    group.add_argument("--pad-file", help="append this file as padding")
    parser.add_argument("--uefi-dump", action="store_true",
                        help="after a UEFI boot, dump the tree, memory map and tables in hex")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args(argv)

    with open(args.base, "rb") as f:
        base = f.read()
    pad = None
    if args.pad_file:
        with open(args.pad_file, "rb") as f:
            pad = f.read()
    try:
        kernel = make_variant(base, *args.uart, size=args.size, pad=pad, uefi_dump=args.uefi_dump)
    except ValueError as e:
        sys.exit(f"make_test_kernel: {e}")
    with open(args.output, "wb") as f:
        f.write(kernel)


if __name__ == "__main__":
    main()
