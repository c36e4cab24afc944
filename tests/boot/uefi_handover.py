"""What the EFI stub handed the kernel, as the test kernel dumped it after a
UEFI boot (tests/kernel/uefi_dump.S): the device tree, the memory map its
/chosen node names, the system table, and the configuration tables with the
first 64 bytes of each. read() decodes the dumps; the *_failures()
functions check them and return what is wrong.
"""
import struct
import uuid
from dataclasses import dataclass

import fdt_reader

PAGE = 4096
CHOSEN = "/chosen"
MEMORY_RUNTIME = 1 << 63
RUNTIME_VIRTUAL_BASE = 0x20000000
HANDOFF_FDT_BYTES = 0x200000
KERNEL_RESERVATION = 0x2000000   # 32 MiB, from ...
RESERVATION_BELOW_KERNEL = 0x5000  # ... this far below the kernel address

# Memory types of the UEFI memory map.
LOADER_CODE, LOADER_DATA, ACPI_RECLAIM = 1, 2, 9
MAX_MEMORY_TYPE = 16

# Configuration tables: the firmware's tree, and those the stub publishes.
DTB_TABLE = uuid.UUID("b1b621d5-f19c-41a5-830b-d9152c69aae0")
MEMORY_MAP_TABLE = uuid.UUID("800f683f-d08b-423a-a293-965c3c6fe2b4")
MEMRESERVE_TABLE = uuid.UUID("888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2")
INITRD_TABLE = uuid.UUID("5568e427-68fc-4f3d-ac74-ca555231cc68")
FRAMEBUFFER_TABLE = uuid.UUID("e03fc20a-85dc-406e-b90e-4ab502371d95")
RANDOM_SEED_TABLE = uuid.UUID("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b")
CPU_STATE_TABLE = uuid.UUID("ef79e4aa-3c3d-4989-b902-07a943e550d2")
EVENT_LOG_TABLE = uuid.UUID("b7799cb0-eca2-4943-9667-1fae07b747fa")
STUB_TABLES = {MEMORY_MAP_TABLE: "memory map", MEMRESERVE_TABLE: "memory reservation",
               INITRD_TABLE: "initrd", FRAMEBUFFER_TABLE: "framebuffer",
               RANDOM_SEED_TABLE: "random seed", CPU_STATE_TABLE: "CPU state",
               EVENT_LOG_TABLE: "event log"}


class HandoverError(Exception):
    pass


@dataclass(frozen=True)
class Dump:
    name: str
    address: int
    data: bytes


@dataclass(frozen=True)
class Descriptor:
    type: int
    physical: int
    virtual: int
    pages: int
    attribute: int

    @property
    def end(self):
        return self.physical + self.pages * PAGE

    @property
    def runtime(self):
        return bool(self.attribute & MEMORY_RUNTIME)


@dataclass
class Handover:
    tree_address: int
    tree: fdt_reader.Tree
    map_address: int
    descriptors: list
    system_table: int
    tables: dict  # uuid.UUID -> (address, first 64 bytes)

    def region_of(self, address):
        """The descriptor that holds the address, or None."""
        for d in self.descriptors:
            if d.physical <= address < d.end:
                return d
        return None

    def run_of(self, address, length):
        """The memory types of the descriptors that cover [address, address + length)."""
        types, at = set(), address
        while at < address + length:
            d = self.region_of(at)
            if d is None:
                return None
            types.add(d.type)
            at = d.end
        return types


def dumps(output):
    """The dumps in the test kernel's output, in their order."""
    found, current = [], None
    for line in output.splitlines():
        line = line.strip()
        if not line.startswith("QTD "):
            continue
        rest = line[4:]
        if current is None:
            name, address, length = rest.split()
            current = (name, int(address, 16), int(length, 16), bytearray())
        elif rest == "end":
            name, address, length, data = current
            if len(data) != length:
                raise HandoverError(f"dump {name}: {len(data)} bytes, announced {length}")
            found.append(Dump(name, address, bytes(data)))
            current = None
        else:
            current[3].extend(bytes.fromhex(rest))
    if current is not None:
        raise HandoverError(f"dump {current[0]} did not end")
    return found


def descriptors(data, size):
    """The EFI_MEMORY_DESCRIPTORs of a map, size bytes apart."""
    return [Descriptor(*struct.unpack_from("<I4xQQQQ", data, offset))
            for offset in range(0, len(data) - size + 1, size)]


def read(output):
    """The Handover in the output; HandoverError when a dump is missing."""
    by_name = {}
    tables = []
    for d in dumps(output):
        if d.name == "table":
            tables.append(d)
        else:
            by_name[d.name] = d
    missing = [n for n in ("tree", "mmap", "systab", "tables") if n not in by_name]
    if missing:
        raise HandoverError("no dump of " + ", ".join(missing))
    tree = fdt_reader.parse(by_name["tree"].data)
    desc_size = tree.number(CHOSEN, "quarn,uefi-mmap-desc-size")
    array = by_name["tables"].data
    if len(tables) != len(array) // 20:
        raise HandoverError(f"{len(array) // 20} configuration tables, {len(tables)} dumped")
    entries = {}
    for i, table in enumerate(tables):
        guid = uuid.UUID(bytes_le=array[20 * i:20 * i + 16])
        entries.setdefault(guid, (table.address, table.data))
    return Handover(by_name["tree"].address, tree, by_name["mmap"].address,
                    descriptors(by_name["mmap"].data, desc_size), by_name["systab"].address, entries)


def tree_failures(h, bootargs):
    """The tree handed over: packed, no reservations, /chosen as the stub
    writes it. bootargs: the command line, or None for no "bootargs"."""
    failures = []
    chosen = h.tree.nodes.get(CHOSEN)
    if chosen is None:
        return ["the tree has no /chosen"]
    if not h.tree.packed():
        failures.append("the tree is not packed")
    if h.tree.reservations:
        failures.append(f"memory reservations left in the tree: {h.tree.reservations}")
    if bootargs is None:
        if "bootargs" in chosen:
            failures.append(f"bootargs {chosen['bootargs']!r}, want none")
    elif chosen.get("bootargs") != bootargs.encode() + b"\0":
        failures.append(f"bootargs {chosen.get('bootargs')!r}, want {bootargs!r}")
    lengths = {"quarn,uefi-system-table": 8, "quarn,uefi-mmap-start": 8, "quarn,uefi-mmap-size": 4,
               "quarn,uefi-mmap-desc-size": 4, "quarn,uefi-mmap-desc-ver": 4}
    for name, length in lengths.items():
        if len(chosen.get(name, b"")) != length:
            failures.append(f"/chosen {name}: {chosen.get(name)!r}, want {length} bytes")
    if failures:
        return failures
    if h.tree.number(CHOSEN, "quarn,uefi-system-table") != h.system_table:
        failures.append("quarn,uefi-system-table is not the table the kernel read")
    if h.tree.number(CHOSEN, "quarn,uefi-mmap-size") != len(h.descriptors) * \
            h.tree.number(CHOSEN, "quarn,uefi-mmap-desc-size"):
        failures.append("quarn,uefi-mmap-size is not a whole number of descriptors")
    if h.tree.number(CHOSEN, "quarn,uefi-mmap-desc-ver") != 1:
        failures.append("quarn,uefi-mmap-desc-ver is not 1")
    return failures


def memory_map_failures(h, kernel_address, virtual_map):
    """The final memory map: well-formed, holding the kernel, the tree and
    itself where the stub put them, and the runtime regions mapped (from
    0x20000000, low 16 bits kept) or, without a virtual map, identity."""
    failures = []
    ds = sorted(h.descriptors, key=lambda d: d.physical)
    if not ds:
        return ["the memory map is empty"]
    for a, b in zip(ds, ds[1:]):
        if a.end > b.physical:
            failures.append(f"descriptors overlap at {b.physical:#x}")
    for d in ds:
        if d.type >= MAX_MEMORY_TYPE or d.pages == 0:
            failures.append(f"odd descriptor {d}")
    reservation = kernel_address - RESERVATION_BELOW_KERNEL
    if h.run_of(reservation, KERNEL_RESERVATION) != {LOADER_DATA}:
        failures.append(f"the kernel's reservation at {reservation:#x} is not all loader data")
    if h.run_of(h.tree_address, HANDOFF_FDT_BYTES) != {LOADER_DATA}:
        failures.append(f"the tree's 2 MiB at {h.tree_address:#x} are not all loader data")
    map_bytes = len(h.descriptors) * h.tree.number(CHOSEN, "quarn,uefi-mmap-desc-size")
    if h.run_of(h.map_address - 24, 24 + map_bytes) != {ACPI_RECLAIM}:
        failures.append("the memory map record does not lie in ACPI reclaim memory")
    runtime = [d for d in ds if d.runtime]
    if not runtime:
        failures.append("no runtime region in the map")
    for d in runtime:
        if not virtual_map and d.virtual != d.physical:
            failures.append(f"runtime region {d.physical:#x} has VirtualStart {d.virtual:#x} without a virtual map")
        if virtual_map and (d.virtual < RUNTIME_VIRTUAL_BASE or (d.virtual ^ d.physical) & 0xFFFF):
            failures.append(f"runtime region {d.physical:#x} has VirtualStart {d.virtual:#x}")
    if virtual_map:
        spans = sorted((d.virtual, d.virtual + d.pages * PAGE) for d in runtime)
        for (_, end), (start, _) in zip(spans, spans[1:]):
            if end > start:
                failures.append(f"runtime regions overlap in the virtual map at {start:#x}")
    return failures


def table_failures(h, expected):
    """The configuration tables: every table the stub always publishes, and
    of the others exactly those in expected (names of STUB_TABLES)."""
    failures = []
    always = {"memory map", "memory reservation", "CPU state"}
    for guid, name in STUB_TABLES.items():
        want = name in always or name in expected
        if want != (guid in h.tables):
            failures.append(f"{name} table {'missing' if want else 'present'}")
    if MEMORY_MAP_TABLE in h.tables:
        address, data = h.tables[MEMORY_MAP_TABLE]
        map_bytes, entry_size, entry_version = struct.unpack_from("<3I", data)
        if address + 24 != h.map_address:
            failures.append("the memory map table and quarn,uefi-mmap-start differ")
        if (map_bytes, entry_size, entry_version) != (
                h.tree.number(CHOSEN, "quarn,uefi-mmap-size"),
                h.tree.number(CHOSEN, "quarn,uefi-mmap-desc-size"),
                h.tree.number(CHOSEN, "quarn,uefi-mmap-desc-ver")):
            failures.append("the memory map table's header and the tree's properties differ")
    if MEMRESERVE_TABLE in h.tables and h.tables[MEMRESERVE_TABLE][1][:16] != bytes(16):
        failures.append("the memory reservation record is not zero")
    return failures


def cpu_state(h):
    """(entry CPSR, entry SCTLR, exit CPSR, exit SCTLR) of the CPU-state table."""
    return struct.unpack_from("<4I", h.tables[CPU_STATE_TABLE][1])


def framebuffer(h):
    """The framebuffer description's fields that the checks compare."""
    data = h.tables[FRAMEBUFFER_TABLE][1]
    video_type, = struct.unpack_from("<B", data, 15)
    width, height, depth, base, total = struct.unpack_from("<HHHII", data, 18)
    scanline, = struct.unpack_from("<H", data, 36)
    layout = struct.unpack_from("<8B", data, 38)
    flags, = struct.unpack_from("<I", data, 54)
    return dict(video_type=video_type, width=width, height=height, depth=depth, base=base,
                total=total, scanline=scanline, layout=layout, flags=flags)
