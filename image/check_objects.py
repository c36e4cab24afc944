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
    - no instruction an ARMv4 core lacks;
  objects other than the EFI stub and the division routines:
    - no call to the division routines (only the EFI stub divides).

Usage: check_objects.py [--linker-script <image.ld>] --early <objs...>
       --startup <objs...> --late <objs...> --armv4 <objs...> --no-divide <objs...>
(the linker script, which names the zero-initialised area, is needed with
--early objects).
"""
import argparse
import re
import subprocess
import sys

GOT_RELOCATIONS = {"R_ARM_GOT_PREL", "R_ARM_GOT_BREL", "R_ARM_GOTOFF32", "R_ARM_GOT_ABS",
                   "R_ARM_GOT_BREL12", "R_ARM_GOTOFF12", "R_ARM_GOTRELAX"}
ABSOLUTE_RELOCATIONS = {"R_ARM_ABS32", "R_ARM_ABS16", "R_ARM_ABS12", "R_ARM_ABS8",
                        "R_ARM_TARGET1", "R_ARM_MOVW_ABS_NC", "R_ARM_MOVT_ABS",
                        "R_ARM_THM_MOVW_ABS_NC", "R_ARM_THM_MOVT_ABS"}
GLOBAL_SYMBOL_TYPES = set("TDRBVW")  # as llvm-nm shows them
ARMV4_MISSING = {"blx", "bx", "clz", "ldrd", "strd", "movw", "movt", "ldrex", "strex",
                 "dmb", "dsb", "isb", "sdiv", "udiv", "<unknown>"}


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
    """{name: (type, size)} of the object's sections."""
    result = {}
    for line in run("llvm-readelf", "-S", "--wide", obj).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            result[m.group(1)] = (m.group(2), int(m.group(3), 16))
    return result


def zero_init_linker_symbols(script):
    """Symbols the linker script defines inside its .bss output section."""
    with open(script) as f:
        m = re.search(r"^\s*\.bss\b[^{]*\{(.*?)\}", f.read(), re.S | re.M)
    return set(re.findall(r"(\w+)\s*=", m.group(1))) if m else set()


def mnemonics(obj):
    """(mnemonic, line) for each instruction, "<unknown>" for a word that is
    none. The disassembly is ARMv7's with the virtualization extensions and
    division, not the object's own architecture: an object built for ARMv4
    is disassembled as ARMv4, which shows later instructions as unknown."""
    disassembly = run("llvm-objdump", "-d", "--no-show-raw-insn", "--triple=armv7a-none-eabi",
                      "--mattr=+virtualization,+hwdiv-arm", obj)
    for line in disassembly.splitlines():
        m = re.match(r"\s*[0-9a-f]+:\s+([a-z][a-z0-9.]*|<unknown>)", line)
        if m:
            yield m.group(1), line.strip()


def base_mnemonic(mnemonic):
    """Strips a condition code suffix: 'bxeq' -> 'bx', 'ldrdne' -> 'ldrd'."""
    for cond in ("eq", "ne", "hs", "cs", "lo", "cc", "mi", "pl", "vs", "vc",
                 "hi", "ls", "ge", "lt", "gt", "le", "al"):
        if mnemonic.endswith(cond) and mnemonic[:-2] in ARMV4_MISSING:
            return mnemonic[:-2]
    return mnemonic


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linker-script")
    parser.add_argument("--early", nargs="*", default=[])
    parser.add_argument("--startup", nargs="*", default=[])
    parser.add_argument("--late", nargs="*", default=[])
    parser.add_argument("--armv4", nargs="*", default=[])
    parser.add_argument("--no-divide", nargs="*", default=[])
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

    for obj in args.early:
        for section, kind, symbol in relocations(obj):
            if kind in GOT_RELOCATIONS:
                problems.append(f"{obj}: {kind} against {symbol} in {section}: "
                                "runs before the GOT is adjusted")
            if symbol in zero_init:
                problems.append(f"{obj}: refers to {symbol} in the zero-initialised area, "
                                "which is cleared only later")
        for name, (kind, size) in sections(obj).items():
            if kind == "NOBITS" and size > 0:
                problems.append(f"{obj}: has zero-initialised data ({name}), "
                                "which is cleared only later")
        for symbol in defined_symbols(obj, {"C"}):
            problems.append(f"{obj}: has zero-initialised data ({symbol}, common), "
                            "which is cleared only later")

    for obj in [o for o in args.early if o not in args.startup]:
        for section, kind, symbol in relocations(obj):
            if symbol in zero_init_bounds:
                problems.append(f"{obj}: refers to {symbol}, the zero-initialised area, "
                                "which is cleared only later")
            if kind in ABSOLUTE_RELOCATIONS:
                problems.append(f"{obj}: absolute address of {symbol} in {section}: "
                                "nothing relocates it at run time")
        for symbol in undefined_symbols(obj) & (late_defined - early_defined):
            problems.append(f"{obj}: refers to {symbol}, which only code that runs after "
                            "the GOT is adjusted defines")

    for obj in args.early + args.late:
        for name, (_, size) in sections(obj).items():
            if name.startswith(".data.rel.ro") and size > 0:
                problems.append(f"{obj}: {name} holds pointers that would need run-time relocation")

    for obj in args.armv4:
        for mnemonic, line in mnemonics(obj):
            if base_mnemonic(mnemonic) in ARMV4_MISSING:
                problems.append(f"{obj}: '{line}' is not an ARMv4 instruction")

    for obj in args.no_divide:
        for _, _, symbol in relocations(obj):
            if re.match(r"__aeabi_\w*div", symbol):
                problems.append(f"{obj}: calls the division routine {symbol}")

    for p in dict.fromkeys(problems):
        print("check_objects: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
