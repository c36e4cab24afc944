"""Device trees for the boot tests: a source with one memory node and, when
given, "quarn,usable-memory-range" under /chosen; compiled with dtc.
"""
import os
import subprocess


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
