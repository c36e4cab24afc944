"""Counts the instructions a Quarn image spends in each phase of its boot:
build_section_table, each clean_caches call, the unpacking
(run_decompression) and disable_caches, beside the whole run from the
image's first instruction to the kernel's; and inside the unpacking, the
instructions of two groups of routines: the LZMA decoder (LzmaDec) and the
ARM converter with the CRC32.

QEMU records with -icount shift=0,rr=record (exact instruction counts) and
waits in its gdbstub; gdb-multiarch runs gdb_phase_counter.py, which stops
at each routine's entry and at its return. Routines run where the image is
placed and, after a self-move, in the copy: both addresses are watched.
"""
import json
import os
import shutil
import socket
import subprocess

import processor_rows
import qemu_runner
import startup_probes
from qemu_runner import QEMU_KERNEL_OFFSET
from report_checks import KERNEL_LOAD_OFFSET

GDB = "gdb-multiarch"
COUNTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_phase_counter.py")
PHASES = ["build_section_table", "clean_caches", "run_decompression", "disable_caches"]
# Routine groups of the unpacking, by what their (mangled) symbol names contain.
GROUPS = {"LzmaDec": ["LzmaDec_DecodeToDic"], "converter and CRC": ["bcj_arm", "xz_crc32"]}


def group_routines(symbols, parts):
    return [name for name in symbols if any(part in name for part in parts)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def count_phases(board, image_path, image, work, timeout=900):
    """{"total": n, "phases": {routine: [n per call]}, "groups": {group: n}} for one boot with
    -kernel (image: the image_code.LinkedImage). Where the routines run after
    a self-move comes from a first boot, which gdb watches for the jump into
    the copy."""
    if not shutil.which(GDB):
        raise RuntimeError(f"{GDB} is needed for the phase counts")
    base = board.ram + QEMU_KERNEL_OFFSET
    kernel_dest = board.ram + KERNEL_LOAD_OFFSET
    symbols = image.symbols
    moved = startup_probes.observed_move(qemu_runner.Boot(board, image_path, timeout=timeout), image,
                                         base, kernel_dest, os.path.join(work, board.name + ".move"))
    def addresses(names):
        return sorted({base + symbols[n] + d for n in names for d in (0, moved)})
    phases = {name: addresses([name]) for name in PHASES}
    groups = {name: addresses(group_routines(symbols, parts)) for name, parts in GROUPS.items()}
    port = free_port()
    plan = {"port": port, "start": base, "stop": kernel_dest, "phases": phases, "groups": groups}
    boot = qemu_runner.Boot(board, image_path, extra=(
        "-icount", f"shift=0,rr=record,rrfile={os.path.join(work, board.name + '.replay')}",
        "-gdb", f"tcp:127.0.0.1:{port}", "-S"))
    env = dict(os.environ, QEMU_AUDIO_DRV="none", QUARN_PHASE_PLAN=json.dumps(plan))
    qemu = subprocess.Popen(qemu_runner.command(boot), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        gdb = subprocess.run([GDB, "-nx", "-batch", "-x", COUNTER], capture_output=True, text=True,
                             timeout=timeout, env=env)
    finally:
        qemu.kill()
        qemu.wait()
    for line in gdb.stdout.splitlines():
        if line.startswith("QUARN_PHASES "):
            return json.loads(line[len("QUARN_PHASES "):])
    raise RuntimeError(f"no phase counts from gdb:\n{gdb.stdout[-2000:]}\n{gdb.stderr[-2000:]}")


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
    groups = counts["groups"]
    shares = [f"{name} {n / kernel_size:.2f}" for name, n in groups.items()]
    shares.append(f"the rest {(unpack - sum(groups.values())) / kernel_size:.2f}")
    lines.append(f"  unpacking: {unpack / kernel_size:.2f} instructions per output byte "
                 f"({', '.join(shares)})")
    return lines
