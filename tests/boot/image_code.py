"""The linked image as the boot tests look into it: its symbols (from the ELF
that quarn-mkimage --elf keeps), its words, and the instructions that the
observations of a boot stop at, found by their encoding inside a routine.
"""
import shutil
import struct
import subprocess

# Encodings (mask, value) of the instructions the tests stop at or log.
DCCIMVAC = (0x0FFF0FFF, 0x0E070F3E)           # mcr p15, 0, Rt, c7, c14, 1
LOAD_POST_INDEXED = (0x0FF00FF0, 0x06900000)  # ldr Rt, [Rn], Rm
ADD_TO_PC = (0x0FFFF000, 0x0080F000)          # add pc, Rn, Rm
CTR_READ = (0x0FFF0FFF, 0x0E100F30)           # mrc p15, 0, Rt, c0, c0, 1
ID_MMFR1_READ = (0x0FFF0FFF, 0x0E100FB1)      # mrc p15, 0, Rt, c0, c1, 5
CLEAN_WHOLE_DCACHE = (0x0FFF0FFF, 0x0E070F1E)  # mcr p15, 0, Rt, c7, c14, 0


def nm_lines(elf_path):
    """(value, size, kind, name) of each defined symbol of the ELF."""
    nm = shutil.which("llvm-nm") or shutil.which("llvm-nm-14")
    if nm is None:
        raise RuntimeError("llvm-nm is needed to read the image's symbols")
    out = subprocess.run([nm, "--defined-only", "--print-size", elf_path], check=True,
                         capture_output=True, text=True).stdout
    return [(int(value, 16), int(size, 16), kind, name)
            for value, size, kind, name in (line.split() for line in out.splitlines()
                                            if len(line.split()) == 4)]


def read_symbols(elf_path):
    """{name: value} of the image's ELF symbols."""
    return {name: value for value, _, _, name in nm_lines(elf_path)}


class LinkedImage:
    def __init__(self, image_path, elf_path):
        with open(image_path, "rb") as f:
            self.bytes = f.read()
        lines = nm_lines(elf_path)
        self.symbols = {name: value for value, _, _, name in lines}
        self.sizes = {name: size for _, size, _, name in lines}

    def __getitem__(self, name):
        return self.symbols[name]

    def address(self, name, base, moved_to=None):
        """Where the symbol lies with the image placed at base, or, when the
        image moved itself to moved_to, in the copy: that begins with the
        32-byte block that holds check_placement."""
        if moved_to is None:
            return base + self.symbols[name]
        return moved_to + base + self.symbols[name] - ((base + self.symbols["check_placement"]) & ~0x1F)

    def register_at(self, offset, shift):
        """The name of the register an instruction's field at shift names."""
        return f"r{(self.word(offset) >> shift) & 0xF}"

    def word(self, offset):
        return struct.unpack_from("<I", self.bytes, offset)[0]

    def end_of(self, name):
        """Where the routine ends: its start plus the size its symbol gives."""
        if not self.sizes[name]:
            raise ValueError(f"{name} has no size in the symbol table")
        return self.symbols[name] + self.sizes[name]

    def find(self, routine, mask, value, nth=0):
        """Offset of the routine's nth instruction whose encoding, masked,
        is value."""
        found = [at for at in range(self.symbols[routine], self.end_of(routine), 4)
                 if self.word(at) & mask == value]
        if len(found) <= nth:
            raise ValueError(f"no instruction {value:#x} (mask {mask:#x}) in {routine}")
        return found[nth]
