"""Runs inside gdb-multiarch (gdb -batch -x gdb_phase_counter.py), attached
to a QEMU that records with -icount shift=0,rr=record and waits in its
gdbstub (-s -S): counts the instructions executed in each phase.

The plan comes in the environment as JSON (QUARN_PHASE_PLAN):
  {"port": 1234, "start": address, "stop": address,
   "phases": {"name": [entry addresses...], ...}}
Execution runs from the program's start to "start" (the image's first
instruction), then on to "stop" (the kernel's); each time a phase's entry is
reached, the routine is run to its return (the address in lr) and the
instructions in between are added to the phase. QEMU's instruction count
comes from its monitor ("info replay"). Prints one JSON line:
  {"total": n, "phases": {"name": [n per call...], ...}}
"""
import json
import os
import re

import gdb

plan = json.loads(os.environ["QUARN_PHASE_PLAN"])


def instructions():
    text = gdb.execute("monitor info replay", to_string=True)
    return int(re.search(r"instruction count = (\d+)", text).group(1))


def pc():
    return int(gdb.parse_and_eval("$pc")) & 0xFFFFFFFF


def run_to(address):
    """Continues to a temporary breakpoint at address (phases do not nest, so
    no other breakpoint comes first)."""
    gdb.execute(f"tbreak *{address:#x}", to_string=True)
    gdb.execute("continue", to_string=True)
    if pc() != address:
        raise RuntimeError(f"stopped at {pc():#x} on the way to {address:#x}")


gdb.execute("set architecture arm", to_string=True)
gdb.execute("set pagination off", to_string=True)
gdb.execute(f"target remote :{plan['port']}", to_string=True)

entries = {}
for name, addresses in plan["phases"].items():
    for a in addresses:
        entries[a] = name
        gdb.execute(f"break *{a:#x}", to_string=True)

run_to(plan["start"])
first = instructions()
gdb.execute(f"break *{plan['stop']:#x}", to_string=True)
counts = {name: [] for name in plan["phases"]}
while True:
    gdb.execute("continue", to_string=True)
    if pc() == plan["stop"]:
        break
    name = entries[pc()]
    before = instructions()
    run_to(int(gdb.parse_and_eval("$lr")) & 0xFFFFFFFF)
    counts[name].append(instructions() - before)
print("QUARN_PHASES " + json.dumps({"total": instructions() - first, "phases": counts}))
gdb.execute("kill", to_string=True)
