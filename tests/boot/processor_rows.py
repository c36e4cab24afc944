"""What the processor operations table must leave for the kernel, per core.

CORES names every core the boot tests run, with the main ID QEMU reports for
it and the row of processor_op_table it takes. handoff_checks() turns a core
into checks of the test kernel's report: SCTLR as the row's enable and
disable routines leave it, and protection region 7 with its bits on
protection-unit rows. On MMU rows section_table_failures() compares the
section table below the kernel with the one a case states (SectionTable:
window and code section given by the case, not worked out from the
placement).
"""
import binascii
import struct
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
SECTIONS = 4096
# Section descriptors (base B | these): cacheable, by the section flags,
# inside the window and for the code sections; uncached outside.
CACHEABLE = {0x1E: 0xC1E, 0x0E: 0xC0E}
UNCACHED = 0xC12


def core_of(board):
    return board.cpu or BOARD_CORES[board.machine]


def section_flags(row):
    return 0x0E if row == 17 else 0x1E


@dataclass(frozen=True)
class SectionTable:
    """The section_table a boot must leave, as the case states it: its
    address, the sections inside the cacheable window and the section that
    build_section_table ran in (it and the next one are cacheable too)."""
    address: int
    window: range
    code_section: int

    def entries(self, flags):
        entries = [(i << 20) | (CACHEABLE[flags] if i in self.window else UNCACHED)
                   for i in range(SECTIONS)]
        for s in (self.code_section, self.code_section + 1):
            if s < SECTIONS:
                entries[s] = (s << 20) | CACHEABLE[flags]
        return entries


def loader_table(memory_start, code_address):
    """The table for kernel_dest = memory_start + 0x8000 (memory_start a
    2 MiB boundary): it fills the 16 KiB directly below kernel_dest, and the
    window covers the 256 MiB from memory_start, or no section at all when
    those pass the end of the address space (the window's end wraps)."""
    first = memory_start >> 20
    window = range(first, first + 256) if first + 256 < SECTIONS else range(0)
    return SectionTable(memory_start + 0x4000, window, code_address >> 20)


def section_table_failures(report, table, row, read_table):
    """The section table the kernel found against the expected one: the CRC
    the kernel reported settles it when it matches; otherwise (also where
    the kernel records no table, below an address that is no 2 MiB boundary
    + 0x8000) read_table() gives the table's 16 KiB (or an error text), and
    the first entry that differs is named."""
    if row not in MMU_ROWS:
        return []
    want = table.entries(section_flags(row))
    crc = report.get("section_table_crc")
    if crc == binascii.crc32(struct.pack(f"<{SECTIONS}I", *want)):
        return []
    got = read_table()
    if isinstance(got, str):
        return [f"section table at {table.address:#x}: CRC {crc}, and not read: {got}"]
    got = struct.unpack(f"<{SECTIONS}I", got)
    differing = [i for i in range(SECTIONS) if got[i] != want[i]]
    if not differing:
        return [] if crc is None else [
            f"section table at {table.address:#x}: as expected, but the kernel's CRC {crc:#x} differs"]
    i = differing[0]
    return [f"section table at {table.address:#x}: entry {i:#x} is {got[i]:#x}, want {want[i]:#x} "
            f"({len(differing)} entries differ)"]


def handoff_checks(core_name):
    """(what, report key, mask, wanted value) for what the core's row leaves
    in SCTLR and, on protection-unit rows, the protection unit."""
    core = CORES[core_name]
    row = core.row
    checks = [(f"main ID of {core_name} (row {row})", "midr", EVERY_BIT, core.midr)]
    if row in WRITE_BUFFER_OFF_ROWS:
        checks.append(("write buffer off", "sctlr", SCTLR_W, 0))
    if row in INSTRUCTION_CACHE_ROWS:
        checks.append(("instruction cache left on", "sctlr", SCTLR_I, SCTLR_I))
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
