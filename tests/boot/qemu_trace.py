"""Every execution of chosen instructions, with the registers before it, from
QEMU's own log: one instruction per translation block (-singlestep), the
CPU state logged at each block that starts at one of the addresses
(-d exec,cpu,nochain -dfilter), into a file of the work directory.
QEMU runs at full speed between them, so a loop of thousands of cache
operations is seen whole.

  extra = qemu_trace.options([address, ...], log_path)
  events = qemu_trace.read(log_path)   # [{"pc": .., "r0": .., ..., "r15": .., "psr": ..}, ...]

A conditional instruction is logged whether or not its condition passes:
passes() tells.
"""
import re

REGISTER = re.compile(r"R(\d\d)=([0-9a-f]{8})")
PSR = re.compile(r"PSR=([0-9a-f]{8})")


def options(addresses, log_path):
    ranges = ",".join(f"{address:#x}+0x4" for address in addresses)
    return ("-singlestep", "-d", "exec,cpu,nochain", "-dfilter", ranges, "-D", log_path)


def read(log_path):
    """The executions in their order, as the registers before each (pc is r15,
    psr the CPSR)."""
    events = []
    with open(log_path, errors="replace") as f:
        for line in f:
            if line.startswith("Trace "):
                events.append({})
            elif events:
                for number, value in REGISTER.findall(line):
                    events[-1][f"r{int(number)}"] = int(value, 16)
                psr = PSR.search(line)
                if psr:
                    events[-1]["psr"] = int(psr.group(1), 16)
    for event in events:
        event["pc"] = event.get("r15")
    return [e for e in events if e["pc"] is not None]


def calls(events, entry):
    """The events split into calls of the routine at entry: each call is the
    entry's registers and the events up to the next entry."""
    found = []
    for event in events:
        if event["pc"] == entry:
            found.append((event, []))
        elif found:
            found[-1][1].append(event)
    return found


def passes(event, instruction):
    """Whether the ARM instruction's condition passes with the event's flags."""
    n, z, c, v = ((event["psr"] >> bit) & 1 for bit in (31, 30, 29, 28))
    condition = instruction >> 28
    return bool([z, not z, c, not c, n, not n, v, not v, c and not z, not c or z, n == v, n != v,
                 not z and n == v, z or n != v, True, True][condition])
