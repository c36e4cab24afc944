"""The entry-mode pre-loader (tests/arm/preloader/preloader.S): a copy with
its parameter block written, and the QEMU run that starts it.

QEMU's -kernel loader starts the pre-loader as it would start a kernel, with
the board's r1 and r2 (qemu_runner.Board); the image lies where -device
loader placed it, and the pre-loader enters it there with the status the
block names.
"""
import struct

import qemu_runner

MAGIC = 0x314C5051  # "QPL1"
# The block at offset 4, as preloader.S lays it out: magic, the image's
# address, the entry status (CPSR bits 8-0).
BLOCK = struct.Struct("<3I")
BLOCK_OFFSET = 4


def write_preloader(base_path, path, image_address, entry_status):
    """Writes the pre-loader binary base_path to path with its block set."""
    with open(base_path, "rb") as f:
        preloader = bytearray(f.read())
    if BLOCK.unpack_from(preloader, BLOCK_OFFSET)[0] != MAGIC:
        raise ValueError(f"{base_path} is not the entry-mode pre-loader (no QPL1 magic)")
    BLOCK.pack_into(preloader, BLOCK_OFFSET, MAGIC, image_address, entry_status)
    with open(path, "wb") as f:
        f.write(preloader)


def boot(board, preloader_path, image_path, image_address, timeout, extra=()):
    """The QEMU run: the pre-loader through -kernel, the image placed at
    image_address (not started there)."""
    placed = ("-device", f"loader,file={image_path},addr={image_address:#x}")
    return qemu_runner.Boot(board, preloader_path, timeout=timeout, extra=placed + tuple(extra))
