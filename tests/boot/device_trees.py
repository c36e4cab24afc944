"""Device trees for the boot tests: a source with one memory node and, when
given, "quarn,usable-memory-range" under /chosen; compiled with dtc.

QEMU replaces the root memory nodes of a tree passed with -dtb by one
/memory node holding the board's RAM and loads the tree at
RAM + min(RAM / 2, 128 MiB); /chosen keeps the usable range, which is then
what moves the start of RAM that the image finds.
"""
import os
import subprocess
from dataclasses import dataclass

from qemu_runner import BOARDS, MIB


@dataclass(frozen=True)
class TreeBoard:
    """A board's RAM as its tree describes it, and where QEMU loads the tree."""
    cells: int  # "#address-cells" and "#size-cells" of the tree
    ram_size: int
    tree_address: int


TREE_BOARDS = {
    "virt": TreeBoard(cells=2, ram_size=256 * MIB, tree_address=0x48000000),
    "versatilepb": TreeBoard(cells=1, ram_size=128 * MIB, tree_address=0x04000000),
    "integratorcp-sa1100": TreeBoard(cells=1, ram_size=128 * MIB, tree_address=0x04000000),
}


def cells(value, count):
    """value as count 32-bit cells, most significant first."""
    return " ".join(f"{(value >> (32 * i)) & 0xFFFFFFFF:#x}" for i in reversed(range(count)))


def memory_tree(count, memory, usable_range=None):
    """A tree source with #address-cells = #size-cells = count, one memory
    node for memory (start, size) and the usable range (start, size)."""
    def entry(start, size):
        return f"<{cells(start, count)} {cells(size, count)}>"

    chosen = ""
    if usable_range:
        chosen = f"\tchosen {{\n\t\tquarn,usable-memory-range = {entry(*usable_range)};\n\t}};\n\n"
    start = memory[0]
    return (f"/dts-v1/;\n\n/ {{\n\t#address-cells = <{count}>;\n\t#size-cells = <{count}>;\n\n{chosen}"
            f"\tmemory@{start:x} {{\n\t\tdevice_type = \"memory\";\n"
            f"\t\treg = {entry(*memory)};\n\t}};\n}};\n")


def compile_tree(dtc, source, work, size=None):
    """Writes source to work/tree.dts and compiles it to work/tree.dtb,
    padded to size bytes when given; returns the .dtb's path."""
    source_path = os.path.join(work, "tree.dts")
    tree_path = os.path.join(work, "tree.dtb")
    with open(source_path, "w") as f:
        f.write(source)
    padding = ["-S", str(size)] if size else []
    subprocess.run([dtc, "-q", "-I", "dts", "-O", "dtb"] + padding + ["-o", tree_path, source_path],
                   check=True)
    return tree_path


def board_tree(board, usable_range=None):
    """A tree source for the board (a name of TREE_BOARDS) with its RAM and
    the usable range (start, size)."""
    tree_board = TREE_BOARDS[board]
    return memory_tree(tree_board.cells, (BOARDS[board].ram, tree_board.ram_size), usable_range)
