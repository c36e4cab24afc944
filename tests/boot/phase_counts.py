"""Counts the instructions a Quarn image spends in each phase of its boot:
build_section_table, each clean_caches call, the unpacking
(run_decompression) and disable_caches, beside the whole run from the
image's first instruction to the kernel's.

QEMU records with -icount shift=0,rr=record (exact instruction counts) and
waits in its gdb stub; gdb_driver.py (through gdb_session.py) stops at each
routine's entry, runs it to its return and takes QEMU's count. Routines run
where the image is placed and, after a self-move, in the copy: the driver
sees the jump into the copy and stops there too.
"""
import os

import gdb_session
import processor_rows
import qemu_runner
import startup_probes

QEMU_KERNEL_OFFSET = 0x10000  # where -kernel places a file
KERNEL_LOAD_OFFSET = 0x8000
PHASES = ["build_section_table", "clean_caches", "run_decompression", "disable_caches"]


def count_phases(board, image_path, image, work, timeout=900):
    """{"total": n, "phases": {routine: [n per call]}} for one boot with -kernel
    (image: the image_code.LinkedImage)."""
    base = board.ram + QEMU_KERNEL_OFFSET
    kernel_dest = board.ram + KERNEL_LOAD_OFFSET
    probes = [gdb_session.probe(name, at=image[name], to_return=True) for name in PHASES]
    probes.append(gdb_session.probe("kernel", address=kernel_dest, final=True))
    plan = dict(startup_probes.plan(image, base, probes, end="kill"), start=base, replay=True)
    boot = qemu_runner.Boot(board, image_path, timeout=timeout, extra=(
        "-icount", f"shift=0,rr=record,rrfile={os.path.join(work, board.name + '.replay')}"))
    _, observed = gdb_session.run(boot, plan, os.path.join(work, board.name + ".gdb"))
    if "error" in observed:
        raise RuntimeError(f"no phase counts from gdb: {observed['error']}")
    return {"total": observed["instructions"],
            "phases": {name: [hit["instructions"] for hit in gdb_session.hits_named(observed, name)]
                       for name in PHASES}}


def describe(board, counts, kernel_size):
    """The counts as lines of text."""
    core = processor_rows.core_of(board)
    total = counts["total"]
    lines = [f"{board.name} ({core}, row {processor_rows.CORES[core].row}): "
             f"{total} instructions from image entry to kernel entry"]
    for name in PHASES:
        calls = counts["phases"][name]
        share = sum(calls) / total * 100 if total else 0
        lines.append(f"  {name:20} {' + '.join(str(n) for n in calls) or '-':>24}  ({share:.3f} %)")
    unpack = sum(counts["phases"]["run_decompression"])
    lines.append(f"  unpacking: {unpack / kernel_size:.2f} instructions per output byte")
    return lines
