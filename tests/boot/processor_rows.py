"""What the processor operations table must leave for the kernel, per core.

CORES names every core the boot tests run, with the main ID QEMU reports for
it and the row of processor_op_table it takes. handoff_checks() turns a core
into checks of the test kernel's report: SCTLR as the row's enable and
disable routines leave it, the section table below kernel_dest on MMU rows,
and protection region 7 with its bits on protection-unit rows.
"""
import binascii
import shutil
import struct
import subprocess
from dataclasses import dataclass

EVERY_BIT = 0xFFFFFFFF


@dataclass(frozen=True)
class Core:
    midr: int
    row: int


CORES = {
    "sa1100": Core(0x4401A11B, 7),
    "sa1110": Core(0x6901B119, 8),
    "ti925t": Core(0x54029252, 13),
    "arm926": Core(0x41069265, 5),
    "arm946": Core(0x41059461, 4),
    "arm1026": Core(0x4106A262, 15),
    "arm1136": Core(0x4117B363, 16),
    "arm1136-r2": Core(0x4107B362, 16),
    "pxa250": Core(0x69052100, 14),
    "pxa255": Core(0x69052D00, 14),
    "pxa270": Core(0x69054110, 14),
    "pxa270-c5": Core(0x69054117, 14),
    "arm1176": Core(0x410FB767, 17),
    "arm11mpcore": Core(0x410FB022, 17),
    "cortex-a7": Core(0x410FC075, 17),
    "cortex-a8": Core(0x410FC080, 17),
    "cortex-a9": Core(0x410FC090, 17),
    "cortex-a15": Core(0x414FC0F0, 17),
}

# The cores of the boards that take no -cpu.
BOARD_CORES = {"collie": "sa1110", "mainstone": "pxa270-c5"}

# What the rows' routines do to SCTLR and memory. Rows 0, 1, 6 and 18 have
# plain returns and leave everything as the boot loader did.
MMU_ROWS = {2, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}
PROTECTION_UNIT_ROWS = {3, 4}
# Every enable routine but the unified-cache protection unit's sets SCTLR.I.
INSTRUCTION_CACHE_ROWS = (MMU_ROWS | PROTECTION_UNIT_ROWS) - {3}
# The ARMv7 disable routine leaves the write buffer bit (RAO on ARMv7) alone.
WRITE_BUFFER_OFF_ROWS = (MMU_ROWS | PROTECTION_UNIT_ROWS) - {17}

SCTLR_W, SCTLR_I = 1 << 3, 1 << 12

SECTION_TABLE_BYTES = 0x4000
WINDOW_BYTES = 0x10000000


def core_of(board):
    return board.cpu or BOARD_CORES[board.machine]


def section_flags(row):
    return 0x0E if row == 17 else 0x1E


def section_table(kernel_dest, code_address, flags):
    """The 16 KiB section_table below kernel_dest, as bytes: every MiB mapped
    to itself, cacheable inside the 256 MiB window from the table address
    rounded down to 256 KiB, uncached outside; the section of the running
    build_section_table code and the next one cacheable (nothing past the
    last section)."""
    table = (kernel_dest - SECTION_TABLE_BYTES) & ~0x3FFF
    window = table & ~0x3FFFF
    window_end = (window + WINDOW_BYTES) & EVERY_BIT
    entries = []
    for i in range(4096):
        base = i << 20
        entries.append(base | (0xC02 | flags if window <= base < window_end else 0xC12))
    code_section = code_address >> 20
    for s in (code_section, code_section + 1):
        if s < 4096:
            entries[s] = (s << 20) | 0xC04 | flags
    return struct.pack("<4096I", *entries)


def read_symbols(elf_path):
    """{name: value} of the image's ELF symbols."""
    nm = shutil.which("llvm-nm") or shutil.which("llvm-nm-14")
    if nm is None:
        raise RuntimeError("llvm-nm is needed to read the image's symbols")
    out = subprocess.run([nm, "--defined-only", elf_path], check=True, capture_output=True,
                         text=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3:
            symbols[fields[2]] = int(fields[0], 16)
    return symbols


def self_move_displacement(image_base, kernel_dest, kernel_size, symbols):
    """How far the image moves itself before unpacking: 0 when the kernel
    lies well above the stack top or ends at or below fixup_and_unpack,
    otherwise to the 256-byte boundary at or below the kernel's end + 0x900,
    from the 32-byte boundary at or below check_placement."""
    def run(name):
        return image_base + symbols[name]
    if (kernel_dest >= run("stack_top") + 0x10000 + SECTION_TABLE_BYTES
            or kernel_dest + kernel_size <= run("fixup_and_unpack")):
        return 0
    destination = (kernel_dest + kernel_size + 0x900) & ~0xFF
    return destination - (run("check_placement") & ~0x1F)


def build_section_table_address(image_base, kernel_dest, kernel_size, symbols):
    """Where build_section_table runs: in the image where it was placed, or
    in its self-moved copy when the caches wait for the move (kernel_dest
    between the image's code and its zero-initialised area + 1 MiB + 16 KiB
    - 8). The start-up code's cache decision lies just before
    check_placement, which stands in for it here."""
    def run(name):
        return image_base + symbols[name]
    address = run("build_section_table")
    if run("check_placement") < kernel_dest < run("bss_end") + 0x103FF8:
        address += self_move_displacement(image_base, kernel_dest, kernel_size, symbols)
    return address


def handoff_checks(core_name, kernel_dest, image_base, kernel_size, symbols):
    """(what, report key, mask, wanted value) for what the core's row leaves."""
    core = CORES[core_name]
    row = core.row
    checks = [(f"main ID of {core_name} (row {row})", "midr", EVERY_BIT, core.midr)]
    if row in WRITE_BUFFER_OFF_ROWS:
        checks.append(("write buffer off", "sctlr", SCTLR_W, 0))
    if row in INSTRUCTION_CACHE_ROWS:
        checks.append(("instruction cache left on", "sctlr", SCTLR_I, SCTLR_I))
    if row in MMU_ROWS:
        code = build_section_table_address(image_base, kernel_dest, kernel_size, symbols)
        table = section_table(kernel_dest, code, section_flags(row))
        checks.append((f"section table (flags {section_flags(row):#x}, code at {code:#x})",
                       "section_table_crc", EVERY_BIT, binascii.crc32(table)))
    if row in PROTECTION_UNIT_ROWS:
        checks += [
            ("region 7: base 0, 4 GiB, enabled", "pu_region7", EVERY_BIT, 0x3F),
            ("instruction region 7", "pu_instr_region7", EVERY_BIT, 0x3F),
            ("region 7 cacheable", "pu_cacheable", EVERY_BIT, 0x80),
            ("region 7 instruction cacheable", "pu_instr_cacheable", EVERY_BIT, 0x80),
            ("region 7 bufferable", "pu_bufferable", EVERY_BIT, 0x80),
            ("region 7 full access, others none", "pu_access", EVERY_BIT, 0xC000),
            ("region 7 instruction full access", "pu_instr_access", EVERY_BIT, 0xC000),
        ]
    return checks
