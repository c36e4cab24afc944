"""Runs inside gdb-multiarch (gdb -batch -x gdb_driver.py), attached to a QEMU
that waits in its gdb stub (-S): stops where a plan says, records what it
says and ends the run. gdb_session.py starts both and reads the result.

The plan comes in the environment as JSON (QUARN_GDB_PLAN):
  {"socket": path of QEMU's gdb socket,
   "image": the image's address, or null,
   "move": {"jump": image offset of the self-move's jump into the copy,
            "lands": image offset where it lands in the copy} or null,
   "end": "detach" (QEMU runs on) or "kill",
   "probes": [probe, ...]}
A probe stops at "at" (an offset in the image; it stops in the self-moved
copy too, once the move is seen) or "address" (absolute), and on a stop:
  "when": [address, word]  goes on unless the word there holds that value
  "registers": [names]     records them
  "memory": [[at, length], ...]  records the bytes, at image offsets of the
                           copy the stop is in ("absolute": true: addresses)
  "string": register       records the NUL-terminated text it points at
  "set": {register: value or register}  writes registers, then goes on
  "steps": n               single-steps n times and records each pc
  "final": true            ends the run after this stop
  "hits": n                ends the run after the n-th stop here
Prints a line "QUARN_GDB_HIT <json>" for each stop recorded, as it happens
({"name", "pc", "base", ...what was recorded}), so that a run that never
ends still shows what was seen, and at the end "QUARN_GDB_END <json>":
{"moved": displacement or null, "ended": why}. (The phase counts of the
benchmarks have their own driver, gdb_phase_counter.py.)
"""
import json
import os

import gdb

plan = json.loads(os.environ["QUARN_GDB_PLAN"])


def execute(command):
    return gdb.execute(command, to_string=True)


def register(name):
    return int(gdb.parse_and_eval(f"${name}")) & 0xFFFFFFFF


def pc():
    return register("pc")


def read(address, length):
    return bytes(gdb.selected_inferior().read_memory(address, length))


def text_at(address, limit=256):
    data = read(address, limit)
    return data.split(b"\0", 1)[0].decode(errors="replace")


class Stops:
    """The breakpoints: address -> (probe, the image base it belongs to)."""

    def __init__(self):
        self.at = {}
        self.counts = {}

    def add(self, address, probe, base):
        if address not in self.at:
            execute(f"break *{address:#x}")
        self.at[address] = (probe, base)


def record(probe, base):
    """What the probe records at this stop; None when its condition fails."""
    when = probe.get("when")
    if when and int.from_bytes(read(when[0], 4), "little") != when[1]:
        return None
    hit = {"name": probe["name"], "pc": pc(), "base": base}
    if "registers" in probe:
        hit["registers"] = {name: register(name) for name in probe["registers"]}
    if "memory" in probe:
        origin = 0 if probe.get("absolute") else base
        hit["memory"] = [read(origin + at, length).hex() for at, length in probe["memory"]]
    if "string" in probe:
        hit["string"] = text_at(register(probe["string"]))
    for name, value in probe.get("set", {}).items():
        execute(f"set ${name} = {register(value) if isinstance(value, str) else value:#x}")
    if "steps" in probe:
        pcs = []
        for _ in range(probe["steps"]):
            execute("stepi")
            pcs.append(pc())
        hit["steps"] = pcs
    return hit


def main():
    execute("set architecture arm")
    execute("set pagination off")
    execute(f"target remote {plan['socket']}")
    stops = Stops()
    image = plan.get("image")
    for probe in plan["probes"]:
        if "address" in probe:
            stops.add(probe["address"], probe, image)
        else:
            stops.add(image + probe["at"], probe, image)
    move = plan.get("move")
    jump = image + move["jump"] if move else None
    if jump is not None:
        execute(f"break *{jump:#x}")

    result = {"moved": None, "ended": "final"}
    while True:
        try:
            execute("continue")
            address = pc()
        except gdb.error:
            result["ended"] = "QEMU ended"
            break
        if address == jump and result["moved"] is None:
            execute("stepi")
            moved = pc() - (image + move["lands"])
            result["moved"] = moved
            for probe in plan["probes"]:
                if "at" in probe:
                    stops.add(image + moved + probe["at"], probe, image + moved)
            continue
        if address not in stops.at:
            continue
        probe, base = stops.at[address]
        hit = record(probe, base)
        if hit is None:
            continue
        print("QUARN_GDB_HIT " + json.dumps(hit), flush=True)
        stops.counts[probe["name"]] = stops.counts.get(probe["name"], 0) + 1
        if probe.get("final") or stops.counts[probe["name"]] == probe.get("hits"):
            break
    print("QUARN_GDB_END " + json.dumps(result), flush=True)
    if result["ended"] == "final":
        execute("detach" if plan.get("end", "detach") == "detach" else "kill")


main()
