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
"""
import binascii
import os
from dataclasses import dataclass

import boot_inputs
import case_runner
import device_trees
import hyp_checks
import processor_rows
import qemu_runner
import report_checks
from qemu_runner import MIB
from report_checks import MODE_HYP, MODE_SVC, PSR_I, PSR_I_F

IMAGE_ADDRESS = 0x41000000
TREE_ADDRESS = 0x42000000
TREE_BYTES = 64 * 1024
# The tree's only memory bank starts here, so the boot-loader entries find
# their kernel_dest where the EFI entries are told to put the kernel.
BANK_START, BANK_SIZE = 0x44000000, 0x0C000000
KERNEL_ADDRESS = BANK_START + 0x8000
MACHINE_NUMBER = 0x1234
DIRTY_HPMN = 3  # boot_harness.cpp's dirty_hpmn
BOOT_TIMEOUT = 30  # seconds
MONITOR_ANSWER = "harness: debug monitor answered supervisor call 0x17"
GIC_PRESENT = "harness: GIC system registers present"

HSCTLR_TE = 1 << 30
SIZES = {"small": 16 * 1024, "large": 4 * MIB}


@dataclass(frozen=True)
class Case:
    harness_case: str  # the harness's case (boot_harness.cpp)
    cpu: str = "cortex-a15"
    size: str = "small"
    gic: str = ""      # "3": a GICv3, whose system registers the shim configures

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
        return f"{self.harness_case}.{self.cpu}{gic}{size}"

    def board(self):
        machine = "virt,virtualization=on" if self.hyp else "virt"
        if self.gic:
            machine += f",gic-version={self.gic}"
        return qemu_runner.Board(self.name, machine, self.cpu, 0x40000000, "pl011:0x09000000",
                                 machine_number=0, boot_data=0, free_block=0, memory="256M",
                                 enters_hyp=self.hyp)


def all_cases():
    entries = ["loader-hyp", "loader-user", "efi-svc-mmu-on", "efi-svc-mmu-off",
               "efi-hyp-mmu-off", "efi-hyp-mmu-on"]
    cases = [Case(e, cpu) for e in entries for cpu in ("cortex-a15", "cortex-a7")]
    cases += [Case(e, size="large") for e in entries if e.startswith("efi-")]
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
    (kernel bytes, image path, tree path, the image's symbols)."""
    kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, "pl011:0x09000000", work,
                                                                     SIZES[case.size], elf=True)
    tree_path = device_trees.compile_tree(dtc, tree_source(), work, size=TREE_BYTES)
    return kernel, image_path, tree_path, processor_rows.read_symbols(elf_path)


def harness_arguments(case, symbols):
    def at(name):
        return IMAGE_ADDRESS + symbols[name]
    values = {
        "image": IMAGE_ADDRESS,
        "efi_entry": at("efi_handoff_entry"),
        "install": at("hyp_shim_install"),
        "shim_vectors": at("hyp_shim_vectors"),
        "kernel": KERNEL_ADDRESS,
        "tree": TREE_ADDRESS,
        "tree_size": TREE_BYTES,
        "machine": MACHINE_NUMBER,
    }
    return [case.harness_case] + [f"{key}={value:#x}" for key, value in values.items()]


def expected_report(case, kernel, symbols):
    """(what, report key, mask, wanted value) for every check of the report."""
    every = 0xFFFFFFFF
    if case.harness_case in ("efi-svc-mmu-on", "efi-svc-mmu-off"):
        masks = PSR_I  # the harness calls with IRQ masked and FIQ not: both must stay so
    else:
        masks = PSR_I_F
    checks = report_checks.handoff_checks(kernel, KERNEL_ADDRESS,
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
    """The table the boot must leave, where the image builds one: the kernel
    lies at the bank's start + 0x8000, the image far below it does not move
    and builds it as placed."""
    if case.harness_case in ("efi-svc-mmu-on", "efi-hyp-mmu-on"):
        return None
    return processor_rows.loader_table(BANK_START, IMAGE_ADDRESS + symbols["build_section_table"])


def failures_of(case, kernel, symbols, result):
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
            result.report, table, processor_rows.CORES[case.cpu].row,
            lambda: "the harness boots are not run again to read the table")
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
    kernel, image, tree, symbols = prepare(case, tools, dtc, os.path.join(work_root, case.name))
    boot = harness_boot(case.board(), harness, image, harness_arguments(case, symbols),
                        ("-device", f"loader,file={tree},addr={TREE_ADDRESS:#x}"))
    result = qemu_runner.run(boot)
    failures = failures_of(case, kernel, symbols, result)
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
