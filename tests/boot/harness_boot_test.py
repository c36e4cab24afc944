#!/usr/bin/env python3
"""Enters Quarn images through the boot harness under QEMU and checks what
the test kernel was handed.

  harness_boot_test.py --harness boot_harness.elf
                       (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                       [--dtc F] --work DIR [CASE ...]   run the cases (all when none given)
  harness_boot_test.py --list                            print the case names

The harness (tests/arm/boot_harness.cpp) is started by QEMU's loader on the
virt board, in supervisor mode or, with virtualization=on, in HYP mode. The
image and a 64 KiB device tree are placed beside it; the harness then plays
a boot loader in HYP mode, a debug monitor that starts the image in user
mode, or the EFI stub calling efi_handoff_entry in each of the processor
states that entry knows. The "shim" cases check the hyp shim's install
routine and call interface from the harness itself.

Every entry runs under gdb with a pattern in the memory past the image: the
zero-initialised area must be cleared exactly, and the section table is
read at the kernel's first instruction and compared with the one the case
states. Two EFI entries take kernel addresses that are no 2 MiB boundary +
0x8000, where the window's rounding to 256 KiB shows. The supervisor-mode
EFI entries with the small kernel also log every clean by address
(qemu_trace.py): the code that may run with the MMU off, then the 64 KiB
tree (nothing of it while the caches are pending), then the kernel.
"""
import binascii
import os
from dataclasses import dataclass

import boot_inputs
import case_runner
import device_trees
import gdb_session
import hyp_checks
import image_code
import processor_rows
import qemu_runner
import qemu_trace
import report_checks
import startup_probes
from hyp_checks import HSCTLR_TE
from qemu_runner import MIB
from report_checks import KERNEL_LOAD_OFFSET, MODE_HYP, MODE_SVC, PSR_I, PSR_I_F

IMAGE_ADDRESS = 0x41000000
TREE_ADDRESS = 0x42000000
TREE_BYTES = 64 * 1024
# The tree's only memory bank starts here, so the boot-loader entries find
# their kernel_dest where the EFI entries are told to put the kernel.
BANK_START, BANK_SIZE = 0x44000000, 0x0C000000
KERNEL_ADDRESS = BANK_START + KERNEL_LOAD_OFFSET
CODE_SECTION = IMAGE_ADDRESS >> 20  # build_section_table runs in the image as placed
# The section tables of the other kernel addresses: the table 16 KiB below
# the kernel, aligned to 16 KiB, and the window from the table's 256 KiB
# boundary. At 0x80048000 that leaves out the MiB that holds the table.
WINDOW_TABLES = {
    0x80008000: processor_rows.SectionTable(0x80004000, range(0x800, 0x900), CODE_SECTION),
    0x80048000: processor_rows.SectionTable(0x80044000, range(0x801, 0x901), CODE_SECTION),
}
MACHINE_NUMBER = 0x1234
DIRTY_HPMN = 3  # boot_harness.cpp's dirty_hpmn
BOOT_TIMEOUT = 30  # seconds
MONITOR_ANSWER = "harness: debug monitor answered supervisor call 0x17"
GIC_PRESENT = "harness: GIC system registers present"

SIZES = {"small": 16 * 1024, "large": 4 * MIB}
LINE = 64  # the smallest data-cache line of both cores


@dataclass(frozen=True)
class Case:
    harness_case: str  # the harness's case (boot_harness.cpp)
    cpu: str = "cortex-a15"
    size: str = "small"
    gic: str = ""      # "3": a GICv3, whose system registers the shim configures
    kernel: int = KERNEL_ADDRESS  # where the EFI entries are told to put the kernel
    memory: str = "256M"

    @property
    def hyp(self):
        return self.harness_case in ("loader-hyp", "efi-hyp-mmu-off", "efi-hyp-mmu-on", "shim")

    @property
    def efi(self):
        return self.harness_case.startswith("efi-")

    @property
    def name(self):
        gic = f".gicv{self.gic}" if self.gic else ""
        size = "" if self.harness_case == "shim" else f".{self.size}"
        at = "" if self.kernel == KERNEL_ADDRESS else f".at-{self.kernel:x}"
        return f"{self.harness_case}.{self.cpu}{gic}{size}{at}"

    @property
    def traced(self):
        """The cleans by address are logged (a small kernel: QEMU runs one
        instruction per block throughout)."""
        return self.harness_case in ("efi-svc-mmu-on", "efi-svc-mmu-off") and self.size == "small"

    def board(self):
        machine = "virt,virtualization=on" if self.hyp else "virt"
        if self.gic:
            machine += f",gic-version={self.gic}"
        return qemu_runner.Board(self.name, machine, self.cpu, 0x40000000, "pl011:0x09000000",
                                 machine_number=0, boot_data=0, free_block=0, memory=self.memory,
                                 enters_hyp=self.hyp)


def all_cases():
    entries = ["loader-hyp", "loader-user", "efi-svc-mmu-on", "efi-svc-mmu-off",
               "efi-hyp-mmu-off", "efi-hyp-mmu-on"]
    cases = [Case(e, cpu) for e in entries for cpu in ("cortex-a15", "cortex-a7")]
    cases += [Case(e, size="large") for e in entries if e.startswith("efi-")]
    # 2 GiB of RAM, for the kernel addresses of the window's rounding.
    cases += [Case("efi-svc-mmu-off", kernel=k, memory="2G") for k in WINDOW_TABLES]
    cases += [Case("shim", cpu) for cpu in ("cortex-a15", "cortex-a7")]
    cases += [Case("shim", gic="3")]
    return cases


def tree_source():
    return f"""/dts-v1/;
/ {{
    #address-cells = <2>;
    #size-cells = <2>;
    memory@{BANK_START:x} {{
        device_type = "memory";
        reg = <0x0 {BANK_START:#x} 0x0 {BANK_SIZE:#x}>;
    }};
    chosen {{ }};
}};
"""


def prepare(case, tools, dtc, work):
    """Writes the kernel, the image (with its ELF) and the tree; returns
    (kernel bytes, image path, tree path, the linked image)."""
    kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, "pl011:0x09000000", work,
                                                                     SIZES[case.size], elf=True)
    tree_path = device_trees.compile_tree(dtc, tree_source(), work, size=TREE_BYTES)
    return kernel, image_path, tree_path, image_code.LinkedImage(image_path, elf_path)


def harness_arguments(case, symbols):
    def at(name):
        return IMAGE_ADDRESS + symbols[name]
    values = {
        "image": IMAGE_ADDRESS,
        "efi_entry": at("efi_handoff_entry"),
        "install": at("hyp_shim_install"),
        "shim_vectors": at("hyp_shim_vectors"),
        "kernel": case.kernel,
        "tree": TREE_ADDRESS,
        "tree_size": TREE_BYTES,
        "machine": MACHINE_NUMBER,
    }
    return harness_words(case.harness_case, **values)


def harness_words(case_name, **values):
    """The harness's arguments: the case's name, then a key=value word each."""
    return [case_name] + [f"{key}={value:#x}" for key, value in values.items()]


def expected_report(case, kernel, symbols):
    """(what, report key, mask, wanted value) for every check of the report."""
    every = 0xFFFFFFFF
    if case.harness_case in ("efi-svc-mmu-on", "efi-svc-mmu-off"):
        masks = PSR_I  # the harness calls with IRQ masked and FIQ not: both must stay so
    else:
        masks = PSR_I_F
    checks = report_checks.handoff_checks(kernel, case.kernel,
                                          0xFFFFFFFF if case.efi else MACHINE_NUMBER, TREE_ADDRESS,
                                          MODE_HYP if case.hyp else MODE_SVC, masks)
    if case.harness_case in ("efi-svc-mmu-on", "efi-hyp-mmu-on"):
        # The firmware's mapping stays until the hand-off: no section table.
        checks.append(("no section table built below the kernel", "section_table_crc", every,
                       binascii.crc32(bytes(processor_rows.SECTION_TABLE_BYTES))))
    else:
        checks += processor_rows.handoff_checks(case.cpu)
    if case.hyp:
        firmware_mapping = case.harness_case == "efi-hyp-mmu-on"
        checks += hyp_checks.handoff_checks(IMAGE_ADDRESS + symbols["handoff_hyp_vectors"],
                                            shim=not firmware_mapping)
    if case.harness_case in ("loader-hyp", "efi-hyp-mmu-off"):
        # The harness set HPMN to 3 among trap bits (boot_harness.cpp).
        checks.append(("HDCR: HPMN kept, traps cleared", "hdcr", every, DIRTY_HPMN))
    if case.harness_case == "efi-hyp-mmu-on":
        # As the harness set them (boot_harness.cpp): the firmware's own.
        checks += [
            ("exceptions to HYP mode in ARM state", "hsctlr", HSCTLR_TE, 0),
            ("HCR as the firmware left it", "hcr", every, 0x00280000),
            ("HDCR as the firmware left it", "hdcr", every & ~hyp_checks.HDCR_HPMN, 0x60),
        ]
    return checks


def section_table(case, symbols):
    """The table the boot must leave, where the image builds one: the image
    far below the kernel does not move and builds it as placed."""
    if case.harness_case in ("efi-svc-mmu-on", "efi-hyp-mmu-on"):
        return None
    if case.kernel in WINDOW_TABLES:
        return WINDOW_TABLES[case.kernel]
    return processor_rows.loader_table(BANK_START, IMAGE_ADDRESS + symbols["build_section_table"])


def lines_of(start, end):
    """The 64-byte lines that hold a byte of [start, end)."""
    return list(range(start & ~(LINE - 1), end, LINE))


def clean_failures(case, kernel, image, log):
    """The cleans by address of an EFI entry in supervisor mode: the code that
    may run with the MMU off (from dispatch_processor_op to the end of
    efi_handoff_entry) first, then every line of the tree, unless the MMU
    was off and the caches are pending, then the kernel's."""
    entry = IMAGE_ADDRESS + image["clean_caches"]
    operation = IMAGE_ADDRESS + image.find("clean_caches_v7", *image_code.DCCIMVAC)
    calls = qemu_trace.calls(qemu_trace.read(log), entry)
    if len(calls) != 3:
        return [f"clean_caches called {len(calls)} times, want 3"]
    cleaned = [[e["r0"] for e in events if e["pc"] == operation] for _, events in calls]
    code = lines_of(IMAGE_ADDRESS + image["dispatch_processor_op"],
                    IMAGE_ADDRESS + image.end_of("efi_handoff_entry"))
    failures = []
    if not set(code) <= set(cleaned[0]):
        failures.append(f"the first clean missed lines of the code that may run with the MMU off "
                        f"(from {code[0]:#x} to {code[-1]:#x})")
    tree = lines_of(TREE_ADDRESS, TREE_ADDRESS + TREE_BYTES) if case.harness_case == "efi-svc-mmu-on" else []
    if cleaned[1] != tree:
        failures.append(f"the tree's clean cleaned {len(cleaned[1])} lines from "
                        f"{cleaned[1][0] if cleaned[1] else 0:#x}, want {len(tree)}")
    if cleaned[2] != lines_of(case.kernel, case.kernel + len(kernel)):
        failures.append(f"the kernel's clean cleaned {len(cleaned[2])} lines, want every line of it")
    return failures


def failures_of(case, kernel, symbols, result, read_table):
    output = result.output + result.errors
    failures = []
    if result.returncode != 0:
        failures.append(f"QEMU exit status {result.returncode}, want 0"
                        + (" (timeout)" if result.timed_out else ""))
    failures += [line for line in output.splitlines() if line.startswith("FAIL")]
    if case.harness_case == "shim":
        if case.gic and GIC_PRESENT not in output:
            failures.append("the GIC system registers were not found")
        return failures
    missing = report_checks.missing_report(result)
    if missing:
        return failures + [missing]
    failures += report_checks.failed_checks(result.report, expected_report(case, kernel, symbols))
    table = section_table(case, symbols)
    if table is not None:
        failures += processor_rows.section_table_failures(
            result.report, table, processor_rows.CORES[case.cpu].row, read_table)
    answers = output.count(MONITOR_ANSWER)
    want_answers = 1 if case.harness_case == "loader-user" else 0
    if answers != want_answers:
        failures.append(f"the debug monitor answered {answers} times, want {want_answers}")
    return failures


def harness_boot(board, harness, image, arguments, extra=()):
    """The QEMU run of the harness with the image placed at IMAGE_ADDRESS and
    the arguments (case name, then key=value words) on its command line."""
    config = "enable=on,target=native" + "".join(f",arg={a}" for a in arguments)
    return qemu_runner.Boot(board, harness, timeout=BOOT_TIMEOUT, extra=(
        "-device", f"loader,file={image},addr={IMAGE_ADDRESS:#x}",
        "-semihosting-config", config) + tuple(extra))


def run_case(case, tools, dtc, harness, work_root):
    work = os.path.join(work_root, case.name)
    kernel, image_path, tree, image = prepare(case, tools, dtc, work)
    symbols = image.symbols
    extra = ("-device", f"loader,file={tree},addr={TREE_ADDRESS:#x}")
    if case.harness_case == "shim":
        boot = harness_boot(case.board(), harness, image_path, harness_arguments(case, symbols), extra)
        result = qemu_runner.run(boot)
        failures = failures_of(case, kernel, symbols, result, None)
    else:
        extra += startup_probes.pattern_fill(image, IMAGE_ADDRESS, work)
        log = os.path.join(work, "trace.log")
        if case.traced:
            operation = IMAGE_ADDRESS + image.find("clean_caches_v7", *image_code.DCCIMVAC)
            extra += qemu_trace.options([IMAGE_ADDRESS + image["clean_caches"], operation], log)
        boot = harness_boot(case.board(), harness, image_path, harness_arguments(case, symbols), extra)
        table = section_table(case, symbols)
        ranges = [(table.address, processor_rows.SECTION_TABLE_BYTES)] if table else []
        probes = [startup_probes.cleared_area_probe(image),
                  startup_probes.kernel_entry_probe(case.kernel, ranges)]
        result, observed = gdb_session.run(boot, startup_probes.plan(image, IMAGE_ADDRESS, probes), work)
        read_table = startup_probes.observed_table(observed)
        failures = failures_of(case, kernel, symbols, result, read_table)
        failures += startup_probes.cleared_area_failures(observed, image)
        if case.traced and result.report is not None:
            failures += clean_failures(case, kernel, image, log)
    if failures:
        failures.append("command: " + " ".join(result.command))
        failures.append("output:\n" + (result.output + result.errors)[-2000:])
    return failures


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--harness", help="boot_harness.elf of the ARM build")
    parser.add_argument("--dtc", default="dtc")
    case_runner.main(parser, {c.name: c for c in all_cases()},
                     lambda case, tools, args: run_case(case, tools, args.dtc, args.harness, args.work),
                     work_help="directory for the kernels, images and trees", what="runs",
                     check=lambda args, parser: boot_inputs.find_arm_program(args, parser, "harness",
                                                                             "boot_harness.elf"))


if __name__ == "__main__":
    main()
