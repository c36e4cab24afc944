"""The files a boot test runs: test kernel variants and images made of them.

Tools locates quarn-mkimage, test_kernel.bin and make_test_kernel.py, from
a build directory or given one by one on the command line.
"""
import binascii
import importlib.util
import lzma
import os
import subprocess
from dataclasses import dataclass

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
XZ_MAGIC = bytes.fromhex("fd377a585a00")


@dataclass(frozen=True)
class Tools:
    mkimage: str
    kernel_base: str
    variant_tool: str

    def variant_module(self):
        spec = importlib.util.spec_from_file_location("make_test_kernel", self.variant_tool)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module


def add_tool_arguments(parser):
    parser.add_argument("--build", help="host build directory (sets the three below)")
    parser.add_argument("--mkimage", help="quarn-mkimage")
    parser.add_argument("--kernel-base", help="test_kernel.bin of the ARM build")
    parser.add_argument("--variant-tool", default=os.path.join(SOURCE_DIR, "kernel", "make_test_kernel.py"),
                        help="make_test_kernel.py")


def tools_from(args, parser):
    mkimage, base = args.mkimage, args.kernel_base
    if args.build:
        mkimage = mkimage or os.path.join(args.build, "bin", "quarn-mkimage")
        base = base or os.path.join(args.build, "arm", "tests", "kernel", "test_kernel.bin")
    if not mkimage or not base:
        parser.error("give --build, or --mkimage and --kernel-base")
    for path in (mkimage, base, args.variant_tool):
        if not os.path.exists(path):
            parser.error(f"{path} does not exist (build first)")
    return Tools(os.path.abspath(mkimage), os.path.abspath(base), os.path.abspath(args.variant_tool))


def find_arm_program(args, parser, option, file_name):
    """Points args.<option> at the ARM test program file_name, in the
    --build directory's tests/arm when the option is not given."""
    path = getattr(args, option)
    if not path and args.build:
        path = os.path.join(args.build, "arm", "tests", "arm", file_name)
    if not path or not os.path.exists(path):
        parser.error(f"give --{option} (or --build) with a built {file_name}")
    setattr(args, option, os.path.abspath(path))


def make_kernel(tools, uart, path, size=None, pad=None, uefi_dump=False):
    """Writes a test kernel variant for the UART ("kind:base"); returns its
    bytes. With uefi_dump, it dumps what the EFI stub handed over."""
    variant = tools.variant_module()
    with open(tools.kernel_base, "rb") as f:
        base = f.read()
    kernel = variant.make_variant(base, *variant.parse_uart(uart), size=size, pad=pad, uefi_dump=uefi_dump)
    with open(path, "wb") as f:
        f.write(kernel)
    return kernel


def make_image(tools, kernel, kernel_path, image_path, elf_path=None):
    """Wraps the kernel file into a boot image; the kernel's workspace past its
    end is its zero-initialised size. With elf_path, also keeps the linked ELF
    (for the image's symbols)."""
    zero_fill = tools.variant_module().work_bytes(kernel)
    subprocess.run([tools.mkimage, "--kernel", kernel_path, "--zero-fill", str(zero_fill),
                    "-o", image_path] + (["--elf", elf_path] if elf_path else []), check=True)


def make_kernel_and_image(tools, uart, work, size, elf=False, pad=None, uefi_dump=False):
    """Writes work/kernel.bin (a variant of size bytes, or padded with pad,
    for the UART) and work/image.bin wrapping it, with elf also
    work/image.elf; returns (kernel bytes, image path, ELF path or None)."""
    os.makedirs(work, exist_ok=True)
    kernel_path = os.path.join(work, "kernel.bin")
    kernel = make_kernel(tools, uart, kernel_path, size=size, pad=pad, uefi_dump=uefi_dump)
    image_path = os.path.join(work, "image.bin")
    elf_path = os.path.join(work, "image.elf") if elf else None
    make_image(tools, kernel, kernel_path, image_path, elf_path)
    return kernel, image_path, elf_path


def xz_stream_start(image):
    """Offset of the XZ stream header: the magic followed by stream flags and
    their CRC32 (the decoder's code also holds the magic bytes)."""
    start = image.find(XZ_MAGIC)
    while start >= 0:
        flags = image[start + 6:start + 8]
        if image[start + 8:start + 12] == binascii.crc32(flags).to_bytes(4, "little"):
            return start
        start = image.find(XZ_MAGIC, start + 1)
    raise ValueError("no XZ stream in the image")


def xz_stream_span(image):
    """(start, end) of the XZ stream in the image."""
    start = xz_stream_start(image)
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    decoder.decompress(image[start:])
    if not decoder.eof:
        raise ValueError("the XZ stream in the image does not end")
    return start, len(image) - len(decoder.unused_data)


def damage_image(image_path, damaged_path):
    """Copies the image with one byte in the middle of its XZ stream flipped."""
    with open(image_path, "rb") as f:
        image = bytearray(f.read())
    start, end = xz_stream_span(bytes(image))
    image[(start + end) // 2] ^= 0xFF
    with open(damaged_path, "wb") as f:
        f.write(image)
