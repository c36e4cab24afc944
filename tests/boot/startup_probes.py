"""What the start-up path does on the way to the kernel, observed through
QEMU's gdb stub (gdb_session.py) where the kernel's report cannot show it:
the zero-initialised area cleared exactly, the halt on a damaged payload,
and memory as the kernel finds it at its first instruction.

Probes stop at image offsets, in the copy too once the image has moved
itself (move_plan() names the jump into the copy). pattern_fill() gives the
QEMU options that fill the memory past the image's stored bytes with a
pattern, so that a clear that is missing or runs long shows.
"""
import os
import struct

import gdb_session
import image_code
import processor_rows

KERNEL_MAGIC = 0x314B5451  # "QTK1", the test kernel's word at offset 4
PATTERN_WORD = 0xC1EA4ED0   # what the memory past the image holds before the boot
PATTERN_BYTES = 0x20000     # the zero-initialised area, stack and heap, and more
HALT_STEPS = 16


def move_plan(image):
    """The self-move's jump into the copy (an add that writes pc, in
    check_placement) and where it lands: check_placement in the copy."""
    return {"jump": image.find("check_placement", *image_code.ADD_TO_PC),
            "lands": image["check_placement"]}


def plan(image, base, probes, end="detach"):
    return {"image": base, "move": move_plan(image), "end": end, "probes": probes}


def pattern_fill(image, base, work, moved_to=None):
    """-device loader options that put PATTERN_WORD in the PATTERN_BYTES
    from the image's stored end on, placed at base, and from the copy's when
    the image moves itself to moved_to (in one piece where they overlap)."""
    starts = [image.address("image_end", base)]
    if moved_to is not None:
        starts.append(image.address("image_end", base, moved_to))
    pieces = []
    for start in sorted(starts):
        if pieces and start <= pieces[-1][1]:
            pieces[-1][1] = start + PATTERN_BYTES
        else:
            pieces.append([start, start + PATTERN_BYTES])
    options = ()
    for i, (start, end) in enumerate(pieces):
        path = os.path.join(work, f"pattern{i}.bin")
        with open(path, "wb") as f:
            f.write(struct.pack("<I", PATTERN_WORD) * ((end - start) // 4))
        options += ("-device", f"loader,file={path},addr={start:#x}")
    return options


def cleared_area_probe(image):
    """At run_decompression's entry: the zero-initialised area with a word on
    either side of it."""
    start, end = image["bss_start"], image["bss_end"]
    return gdb_session.probe("cleared", at=image["run_decompression"],
                             memory=[[start - 4, end - start + 8]])


def cleared_area_failures(observed, image):
    """The area all zero and the word past its end (the stack's bottom)
    still the pattern, in the copy of the image that unpacked."""
    hits = gdb_session.hits_named(observed, "cleared")
    if len(hits) != 1:
        return [f"run_decompression entered {len(hits)} times, want once"
                + (f" ({observed['error']})" if "error" in observed else "")]
    words = struct.unpack(f"<{len(hits[0]['memory'][0]) // 8}I", bytes.fromhex(hits[0]["memory"][0]))
    area, past = words[1:-1], words[-1]
    failures = []
    if any(area):
        first = next(i for i, w in enumerate(area) if w)
        failures.append(f"zero-initialised area not cleared: word {first} of {len(area)} "
                        f"(at {hits[0]['base'] + image['bss_start'] + 4 * first:#x}) is {area[first]:#x}")
    if past != PATTERN_WORD:
        failures.append(f"the word past the zero-initialised area is {past:#x}, "
                        f"want the pattern {PATTERN_WORD:#x}: the clear ran past its end")
    return failures


def halt_probe(image):
    """At halt_with_message: its message, then a few steps of what follows."""
    return gdb_session.probe("halt", at=image["halt_with_message"], string="r0", steps=HALT_STEPS,
                             final=True)


def halt_failures(observed, image, message):
    """The processor reached halt_with_message with the message and spins
    there: every step stays inside the routine."""
    hits = gdb_session.hits_named(observed, "halt")
    if not hits:
        return ["halt_with_message was never reached"
                + (f" ({observed['error']})" if "error" in observed else "")]
    hit = hits[0]
    failures = []
    if hit["string"] != message:
        failures.append(f"halted with '{hit['string']}', want '{message}'")
    start, end = hit["base"] + image["halt_with_message"], hit["base"] + image.end_of("halt_with_message")
    outside = [pc for pc in hit["steps"] if not start <= pc < end]
    if outside:
        failures.append(f"left halt_with_message [{start:#x}, {end:#x}) for {outside[0]:#x}")
    return failures


def observed_move(boot, image, base, kernel_entry, work):
    """How far the image placed at base moves itself in the boot (0: it
    stays), as gdb sees the jump into the copy on the way to the kernel."""
    probes = [gdb_session.probe("kernel", address=kernel_entry, when=[kernel_entry + 4, KERNEL_MAGIC],
                                final=True)]
    _, observed = gdb_session.run(boot, plan(image, base, probes, end="kill"), work)
    if not gdb_session.hits_named(observed, "kernel"):
        raise RuntimeError(f"the kernel was not entered: {observed.get('error', '')}")
    return observed.get("moved") or 0


def kernel_entry_probe(kernel_entry, ranges):
    """At the kernel's first instruction (the test kernel's magic behind it,
    so not the image's own start there): the memory ranges (address,
    length)."""
    return gdb_session.probe("kernel", address=kernel_entry, when=[kernel_entry + 4, KERNEL_MAGIC],
                             memory=[list(r) for r in ranges], absolute=True, final=True)


def observed_table(observed):
    """For processor_rows.section_table_failures: the section table as
    kernel_entry_probe saw it in an observed run (an error text when the
    kernel's entry was not seen)."""
    def read():
        hits = gdb_session.hits_named(observed, "kernel")
        return bytes.fromhex(hits[0]["memory"][0]) if hits else "the kernel's entry was not seen"
    return read


def table_reader(boot, kernel_entry, table, work):
    """For processor_rows.section_table_failures: reads the section table as
    the kernel finds it, from another run of the boot under gdb (an error
    text when the kernel is not reached)."""
    def read():
        probe = kernel_entry_probe(kernel_entry, [(table.address, processor_rows.SECTION_TABLE_BYTES)])
        _, observed = gdb_session.run(boot, {"probes": [probe]}, os.path.join(work, "table"))
        hits = gdb_session.hits_named(observed, "kernel")
        if not hits:
            return observed.get("error", f"the kernel was not entered at {kernel_entry:#x}")
        return bytes.fromhex(hits[0]["memory"][0])
    return read
