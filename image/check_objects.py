#!/usr/bin/env python3
"""Build-time checks of the image's object files.

Nothing in the image applies relocations at run time except the start-up
code's own adjustment of the global offset table, and code that runs before
that adjustment must not depend on it. So:

  early objects (run before the GOT is adjusted and before the
  zero-initialised area is cleared):
    - no GOT-relative relocation,
    - no zero-initialised data of their own and no reference to another
      object's zero-initialised data;
  early objects other than the start-up assembly (which clears the area,
  holds the layout's link addresses and calls on into the late code):
    - no reference to the linker script's symbols of the zero-initialised area,
    - no absolute address (nothing relocates it at run time),
    - no reference to a symbol that only a late object defines, so that
      everything they call is checked as early code too;
  every object:
    - no pointer tables that would need run-time relocation (.data.rel.ro);
  compiled objects built for ARMv4:
    - nothing but instructions an ARMv4 core decodes;
  objects other than the EFI stub and the division routines:
    - no call to the division routines (only the EFI stub divides);
  framed objects (every object of the image):
    - every label in code is a routine (FUNC) or a data label (OBJECT) with
      its size, as lib/include/asm_macros.inc frames them.

Usage: check_objects.py [--linker-script <image.ld>] --early <objs...>
       --startup <objs...> --late <objs...> --armv4 <objs...> --no-divide <objs...>
       --framed <objs...>
(the linker script, which names the zero-initialised area, is needed with
--early objects).
"""
import argparse
import functools
import re
import subprocess
import sys
from collections import namedtuple

GOT_RELOCATIONS = {"R_ARM_GOT_PREL", "R_ARM_GOT_BREL", "R_ARM_GOTOFF32", "R_ARM_GOT_ABS",
                   "R_ARM_GOT_BREL12", "R_ARM_GOTOFF12", "R_ARM_GOTRELAX"}
ABSOLUTE_RELOCATIONS = {"R_ARM_ABS32", "R_ARM_ABS16", "R_ARM_ABS12", "R_ARM_ABS8",
                        "R_ARM_TARGET1", "R_ARM_MOVW_ABS_NC", "R_ARM_MOVT_ABS",
                        "R_ARM_THM_MOVW_ABS_NC", "R_ARM_THM_MOVT_ABS"}
GLOBAL_SYMBOL_TYPES = set("TDRBVW")  # as llvm-nm shows them

# The ARM-state instructions of ARMv4, by the mnemonics llvm-objdump prints
# for them. Any of them may carry a condition; the data-processing
# instructions and the multiplies may also set the flags ("s").
ARMV4_FLAG_SETTING = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc", "orr", "mov", "bic",
                      "mvn", "lsl", "lsr", "asr", "ror", "rrx",
                      "mul", "mla", "umull", "umlal", "smull", "smlal"}
ARMV4_INSTRUCTIONS = ARMV4_FLAG_SETTING | {m + "s" for m in ARMV4_FLAG_SETTING} | {
    "tst", "teq", "cmp", "cmn", "adr",
    "ldr", "str", "ldrb", "strb", "ldrt", "strt", "ldrbt", "strbt",
    "ldrh", "strh", "ldrsb", "ldrsh",
    "ldm", "ldmia", "ldmib", "ldmda", "ldmdb", "stm", "stmia", "stmib", "stmda", "stmdb",
    "push", "pop", "swp", "swpb",
    "b", "bl", "mrs", "msr", "svc",
    "cdp", "ldc", "ldcl", "stc", "stcl", "mcr", "mrc"}
CONDITIONS = {"eq", "ne", "hs", "cs", "lo", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
              "gt", "le", "al"}
# The status registers ARMv4's mrs and msr name: CPSR or SPSR with their
# fields, and APSR (the flags of the CPSR, as UAL prints it). The banked
# registers of the virtualization extensions (SPSR_hyp, ELR_hyp, r8_usr, ...)
# are ARMv7's.
ARMV4_STATUS_REGISTER = re.compile(r"(?i)((cpsr|spsr)(_[cxsf]+)?|apsr(_(nzcvq|g|nzcvqg))?)$")

Section = namedtuple("Section", "name kind size flags")
Symbol = namedtuple("Symbol", "name kind size section")


@functools.lru_cache(maxsize=None)
def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def relocations(obj):
    """(section, type, symbol) for every relocation of the object."""
    found = []
    section = ""
    for line in run("llvm-readelf", "-r", "--wide", obj).splitlines():
        m = re.match(r"Relocation section '([^']+)'", line)
        if m:
            section = m.group(1)
            continue
        if section.startswith(".rel.debug") or section.startswith(".rela.debug"):
            continue  # debug information, not loaded
        fields = line.split()
        if len(fields) >= 3 and fields[2].startswith("R_ARM_"):
            symbol = fields[4] if len(fields) >= 5 else ""
            found.append((section, fields[2], symbol))
    return found


def defined_symbols(obj, types):
    names = set()
    for line in run("llvm-nm", "--defined-only", obj).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in types:
            names.add(fields[2])
    return names


def undefined_symbols(obj):
    return set(run("llvm-nm", "--undefined-only", "--format=just-symbols", obj).split())


def sections(obj):
    """{index: Section} of the object's sections."""
    result = {}
    for line in run("llvm-readelf", "-S", "--wide", obj).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s+([A-Z_]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)"
                     r"\s+[0-9a-f]+\s+([A-Za-z]*)\s+\d+\s+\d+\s+\d+", line)
        if m:
            result[int(m.group(1))] = Section(m.group(2), m.group(3), int(m.group(4), 16), m.group(5))
    return result


def symbols(obj):
    """The object's named symbols that lie in one of its sections."""
    found = []
    for line in run("llvm-readelf", "-s", "--wide", obj).splitlines():
        fields = line.split()
        if len(fields) == 8 and fields[0].endswith(":") and fields[6].isdigit():
            found.append(Symbol(fields[7], fields[3], int(fields[2], 0), int(fields[6])))
    return found


def zero_init_linker_symbols(script):
    """Symbols the linker script defines inside its .bss output section."""
    with open(script) as f:
        m = re.search(r"^\s*\.bss\b[^{]*\{(.*?)\}", f.read(), re.S | re.M)
    return set(re.findall(r"(\w+)\s*=", m.group(1))) if m else set()


def instructions(obj):
    """(mnemonic, operands, line) for each instruction, "<unknown>" for a
    word that is none. The disassembly is ARMv7's with the virtualization
    extensions and division, not the object's own architecture: an object
    built for ARMv4 is disassembled as ARMv4, which shows later instructions
    as unknown. Data in code, which llvm-objdump shows with its bytes (as
    .word, or a data label's bytes in a row), is passed over: an
    instruction's line is its address, a tab and the mnemonic."""
    disassembly = run("llvm-objdump", "-d", "--no-show-raw-insn", "--triple=armv7a-none-eabi",
                      "--mattr=+virtualization,+hwdiv-arm", obj)
    for line in disassembly.splitlines():
        m = re.match(r"\s*[0-9a-f]+: *\t(<unknown>|[a-z][a-z0-9.]*)(?:\t([^@]*)(@.*)?)?$", line)
        if m:
            yield m.group(1), (m.group(2) or "").strip(), line.strip()


def is_armv4(mnemonic, operands):
    if mnemonic not in ARMV4_INSTRUCTIONS:
        if mnemonic[-2:] not in CONDITIONS or mnemonic[:-2] not in ARMV4_INSTRUCTIONS:
            return False
        mnemonic = mnemonic[:-2]
    if mnemonic in ("mrs", "msr"):
        names = [o.strip() for o in operands.split(",")]
        status = names[1] if mnemonic == "mrs" else names[0]
        return bool(ARMV4_STATUS_REGISTER.match(status))
    return True


def relocation_problems(obj, rules):
    """What the object's relocations break: rules are (applies(kind, symbol),
    message), the message formatted with the relocation's kind, symbol and
    section."""
    return [message.format(kind=kind, symbol=symbol, section=section)
            for section, kind, symbol in relocations(obj)
            for applies, message in rules if applies(kind, symbol)]


def zero_init_data(obj):
    found = [f"has zero-initialised data ({s.name}), which is cleared only later"
             for s in sections(obj).values() if s.kind == "NOBITS" and s.size > 0]
    return found + [f"has zero-initialised data ({symbol}, common), which is cleared only later"
                    for symbol in defined_symbols(obj, {"C"})]


def pointer_tables(obj):
    return [f"{s.name} holds pointers that would need run-time relocation"
            for s in sections(obj).values() if s.name.startswith(".data.rel.ro") and s.size > 0]


def non_armv4_instructions(obj):
    return [f"'{line}' is not an ARMv4 instruction"
            for mnemonic, operands, line in instructions(obj) if not is_armv4(mnemonic, operands)]


def unframed_labels(obj):
    """Labels in executable sections that are neither a routine nor a data
    label with its size."""
    in_sections = sections(obj)
    found = []
    for symbol in symbols(obj):
        section = in_sections.get(symbol.section)
        if (section is None or "X" not in section.flags or symbol.name.startswith("$")
                or symbol.kind in ("SECTION", "FILE")):
            continue
        if symbol.kind not in ("FUNC", "OBJECT") or symbol.size == 0:
            found.append(f"{symbol.name} in {section.name} is {symbol.kind} of size {symbol.size}: "
                         "frame a routine with routine/endroutine, a data label with "
                         "object/endobject (lib/include/asm_macros.inc)")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linker-script")
    for group in ("early", "startup", "late", "armv4", "no-divide", "framed"):
        parser.add_argument("--" + group, nargs="*", default=[])
    args = parser.parse_args()
    if args.early and not args.linker_script:
        parser.error("--early needs --linker-script")

    problems = []
    zero_init = set()
    for obj in args.early + args.late:
        zero_init |= defined_symbols(obj, {"B", "b", "C"})
    early_defined = set()
    late_defined = set()
    for obj in args.early:
        early_defined |= defined_symbols(obj, GLOBAL_SYMBOL_TYPES)
    for obj in args.late:
        late_defined |= defined_symbols(obj, GLOBAL_SYMBOL_TYPES)
    zero_init_bounds = set()
    if args.early:
        zero_init_bounds = zero_init_linker_symbols(args.linker_script)
        if not zero_init_bounds:
            problems.append(f"{args.linker_script}: no symbols found in its .bss output section")

    early_relocations = [
        (lambda kind, symbol: kind in GOT_RELOCATIONS,
         "{kind} against {symbol} in {section}: runs before the GOT is adjusted"),
        (lambda kind, symbol: symbol in zero_init,
         "refers to {symbol} in the zero-initialised area, which is cleared only later")]
    not_startup_relocations = [
        (lambda kind, symbol: symbol in zero_init_bounds,
         "refers to {symbol}, the zero-initialised area, which is cleared only later"),
        (lambda kind, symbol: kind in ABSOLUTE_RELOCATIONS,
         "absolute address of {symbol} in {section}: nothing relocates it at run time")]
    division_relocations = [
        (lambda kind, symbol: re.match(r"__aeabi_\w*div", symbol),
         "calls the division routine {symbol}")]

    def late_references(obj):
        return [f"refers to {symbol}, which only code that runs after the GOT is adjusted defines"
                for symbol in sorted(undefined_symbols(obj) & (late_defined - early_defined))]

    # (objects, the rules each of them must keep)
    checks = [
        (args.early, [lambda obj: relocation_problems(obj, early_relocations), zero_init_data]),
        ([o for o in args.early if o not in args.startup],
         [lambda obj: relocation_problems(obj, not_startup_relocations), late_references]),
        (args.early + args.late, [pointer_tables]),
        (args.armv4, [non_armv4_instructions]),
        (args.no_divide, [lambda obj: relocation_problems(obj, division_relocations)]),
        (args.framed, [unframed_labels]),
    ]
    for objects, rules in checks:
        for obj in objects:
            for rule in rules:
                problems += [f"{obj}: {problem}" for problem in rule(obj)]

    for p in dict.fromkeys(problems):
        print("check_objects: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
