"""Runs inside gdb-multiarch (gdb -batch -x gdb_phase_counter.py), attached
to a QEMU that records with -icount shift=0,rr=record and waits in its
gdbstub (-s -S): counts the instructions executed in each phase.

The plan comes in the environment as JSON (QUARN_PHASE_PLAN):
  {"port": 1234, "start": address, "stop": address,
   "phases": {"name": [entry addresses...], ...},
   "groups": {"name": [entry addresses...], ...}}
Execution runs from the program's start to "start" (the image's first
instruction), then on to "stop" (the kernel's); each time a routine's entry
is reached, a breakpoint goes to its return (the address in lr), and the
instructions in between are counted: for a phase, call by call; for a group
of routines (called inside a phase), added up, counting only the outermost
call of a group when its routines call each other. QEMU's instruction count
comes from its monitor ("info replay"). Prints one JSON line:
  {"total": n, "phases": {"name": [n per call...], ...}, "groups": {"name": n, ...}}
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


def lr():
    return int(gdb.parse_and_eval("$lr")) & 0xFFFFFFFF


gdb.execute("set architecture arm", to_string=True)
gdb.execute("set pagination off", to_string=True)
gdb.execute(f"target remote :{plan['port']}", to_string=True)

gdb.execute(f"tbreak *{plan['start']:#x}", to_string=True)
gdb.execute("continue", to_string=True)
if pc() != plan["start"]:
    raise RuntimeError(f"stopped at {pc():#x} on the way to {plan['start']:#x}")
first = instructions()

entries = {}
for kind in ("phases", "groups"):
    for name, addresses in plan.get(kind, {}).items():
        for a in addresses:
            entries[a] = (kind, name)
            gdb.execute(f"break *{a:#x}", to_string=True)
gdb.execute(f"break *{plan['stop']:#x}", to_string=True)

phases = {name: [] for name in plan["phases"]}
groups = {name: 0 for name in plan.get("groups", {})}
calls = []  # open calls, innermost last: [kind, name, count at entry, return address]
while True:
    gdb.execute("continue", to_string=True)
    here = pc()
    if here == plan["stop"]:
        break
    if calls and calls[-1][3] == here:
        # A routine that ended in a tail call returns with its callee.
        while calls and calls[-1][3] == here:
            kind, name, entered, _ = calls.pop()
            if kind == "phases":
                phases[name].append(instructions() - entered)
            else:
                groups[name] += instructions() - entered
        continue
    if here not in entries:
        raise RuntimeError(f"stopped at {here:#x}, which is no routine's entry or return")
    kind, name = entries[here]
    if kind == "groups" and any(c[0] == kind and c[1] == name for c in calls):
        continue  # inside an outer call of the same group, which counts it
    gdb.execute(f"tbreak *{lr():#x}", to_string=True)
    calls.append([kind, name, instructions(), lr()])
print("QUARN_PHASES " + json.dumps({"total": instructions() - first, "phases": phases,
                                    "groups": groups}))
gdb.execute("kill", to_string=True)
