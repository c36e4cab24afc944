#!/usr/bin/env python3
"""Boots Quarn images as UEFI applications, under edk2 and under U-Boot's
UEFI, and checks the hand-off and everything the EFI stub handed over.

  uefi_boot_test.py [--edk2 AAVMF32_CODE.fd] [--u-boot u-boot.bin] [--dtc F]
                    (--build DIR | --mkimage F --kernel-base F [--variant-tool F])
                    --work DIR [CASE ...]   run the cases (all when none given)
  uefi_boot_test.py --list                  print the case names

edk2 (Debian's qemu-efi-arm) starts the image given with -kernel, with the
-append text as its load options and an -initrd through the initrd media
device path; one case boots it from a FAT drive through the Shell's
startup.nsh instead. U-Boot (u-boot-qemu) loads the image through fw_cfg and
starts it with bootefi, in supervisor mode and, with virtualization=on, in
HYP mode with the HYP MMU on. After the stub's work the test kernel reports
its entry state and dumps the device tree, the memory map and the
configuration tables (tests/kernel/uefi_dump.S); the checks are in
uefi_handover.py.
"""
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass

import boot_inputs
import case_runner
import gdb_session
import hyp_checks
import image_code
import qemu_runner
import report_checks
import startup_probes
import uboot_boot_test
import uefi_handover as uh
from hyp_checks import HSCTLR_TE
from report_checks import MODE_HYP, MODE_MASK, MODE_SVC

EDK2 = "/usr/share/AAVMF/AAVMF32_CODE.fd"
SWTPM = "swtpm"
RAM_START = 0x40000000
BOOT_TIMEOUT = 40  # seconds; a boot takes 1 to 2, through the Shell about 7
INITRD_BYTES = 300 * 1024
TREE_MARKER = "quarn-test-marker"

KERNEL_ALIGNMENT = 0x200000

# Messages every boot writes at the initial threshold.
BOOTING = "EFI stub: Booting Quarn Kernel..."
EXITING = "EFI stub: Exiting boot services..."
FROM_TABLE = "EFI stub: Using DTB from configuration table"


@dataclass(frozen=True)
class Case:
    name: str
    firmware: str                  # "edk2" or "uboot"
    append: str = None             # -append; None for none
    hyp: bool = False              # U-Boot with virtualization=on
    initrd: bool = False           # -initrd with INITRD_BYTES
    devices: tuple = ()            # more -device options
    shell: str = None              # edk2 through startup.nsh: the command it runs
    tpm: bool = False              # a software TPM (swtpm)
    tables: tuple = ()             # optional tables the kernel must receive
    console: tuple = ()            # lines that must be on the console, in order
    not_on_console: tuple = ()     # texts that must not be
    tolerated: tuple = ()          # warnings of the firmware's making
    virtual_map: bool = True
    bus_master: bool = None        # the bridge's and its device's bus mastering at the kernel's entry

    def board(self):
        machine = "virt,virtualization=on" if self.hyp else "virt"
        return qemu_runner.Board(self.name, machine, "cortex-a15", RAM_START, "pl011:0x09000000",
                                 machine_number=0xFFFFFFFF, boot_data=0, free_block=0,
                                 memory="1024", enters_hyp=self.hyp)

    def bootargs(self):
        """The command line the kernel must find in "bootargs", or None."""
        if self.shell:
            return self.shell
        if self.append is None:
            return None
        # edk2 adds the initrd's file name to the load options.
        return self.append + (" initrd=initrd" if self.initrd and self.firmware == "edk2" else "")


SHELL_COMMAND = r"\quarn.efi dtb=board.dtb console=ttyAMA0"

# PCI: virt's configuration space below 4 GiB (the firmware's 32-bit view),
# a bridge on bus 0 and a device behind it, on the bridge's secondary bus.
ECAM = 0x3F000000
BRIDGE_SLOT, DEVICE_SLOT, SECONDARY_BUS = 3, 1, 1
BEHIND_A_BRIDGE = (f"pci-bridge,id=bridge1,chassis_nr=1,addr={BRIDGE_SLOT:#x}",
                   f"virtio-rng-pci,bus=bridge1,addr={DEVICE_SLOT:#x}")
EDK2_KERNEL = 0x40008000  # where the stub puts the kernel under edk2 (see edk2.debug)
PCI_COMMAND_BUS_MASTER = 1 << 2

CASES = {c.name: c for c in [
    Case("edk2.plain", "edk2", append="console=ttyAMA0 quarn.case=plain",
         console=(BOOTING, "EFI stub: Entering in SVC mode with MMU enabled", FROM_TABLE, EXITING)),
    Case("edk2.no-options", "edk2", console=(BOOTING, FROM_TABLE, EXITING)),
    Case("edk2.quiet", "edk2", append="quiet console=ttyAMA0", not_on_console=("EFI stub:",)),
    Case("edk2.debug", "edk2", append="efi=debug",
         console=(BOOTING, "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000",
                  EXITING)),
    Case("edk2.novamap", "edk2", append="efi=novamap", virtual_map=False),
    # A random-number generator behind a PCI-to-PCI bridge: both master the
    # bus when the kernel starts, unless the stub switched PCI DMA off.
    Case("edk2.pci-dma-off", "edk2", append="efi=disable_early_pci_dma", devices=BEHIND_A_BRIDGE,
         tables=("random seed",), bus_master=False),
    Case("edk2.pci-dma-on", "edk2", append="console=ttyAMA0", devices=BEHIND_A_BRIDGE,
         tables=("random seed",), bus_master=True),
    Case("edk2.initrd", "edk2", append="console=ttyAMA0", initrd=True, tables=("initrd",),
         console=("EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path",)),
    Case("edk2.ramfb", "edk2", append="console=ttyAMA0", devices=("ramfb",), tables=("framebuffer",)),
    Case("edk2.rng", "edk2", append="console=ttyAMA0", devices=("virtio-rng-pci",),
         tables=("random seed",)),
    Case("edk2.dtb-file", "edk2", shell=SHELL_COMMAND,
         console=(BOOTING, "EFI stub: Using DTB from command line", EXITING)),
    Case("uboot.svc", "uboot", append="console=ttyAMA0 quarn.case=uboot",
         console=(BOOTING, "EFI stub: Entering in SVC mode with MMU enabled", FROM_TABLE, EXITING)),
    Case("uboot.hyp", "uboot", append="console=ttyAMA0", hyp=True,
         console=(BOOTING, "EFI stub: Entering in HYP mode with MMU enabled", EXITING)),
    # U-Boot offers the TPM's random-number generator as EFI_RNG_PROTOCOL,
    # whose GetRNG then fails.
    Case("uboot.tpm", "uboot", append="console=ttyAMA0", tpm=True, tables=("event log",),
         tolerated=("EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable",)),
    Case("uboot.rng", "uboot", append="console=ttyAMA0", devices=("virtio-rng-device",),
         tables=("random seed",)),
]}


def tree_source():
    """The tree a "dtb=" file carries: a marker the firmware's has not."""
    return f"""/dts-v1/;
/ {{
    #address-cells = <2>;
    #size-cells = <2>;
    {TREE_MARKER} = "from a file";
    memory@40000000 {{
        device_type = "memory";
        reg = <0x0 0x40000000 0x0 0x40000000>;
    }};
    chosen {{ bootargs = "from the file"; }};
}};
"""


def shell_drive(case, image_path, dtc, work):
    """A FAT directory with the image, the tree and startup.nsh."""
    fat = os.path.join(work, "fat")
    os.makedirs(fat, exist_ok=True)
    shutil.copy(image_path, os.path.join(fat, "quarn.efi"))
    source = os.path.join(work, "board.dts")
    with open(source, "w") as f:
        f.write(tree_source())
    subprocess.run([dtc, "-q", "-I", "dts", "-O", "dtb", "-o", os.path.join(fat, "board.dtb"), source],
                   check=True)
    with open(os.path.join(fat, "startup.nsh"), "w", newline="") as f:
        f.write(f"fs0:\r\n{case.shell}\r\n")
    return fat


def uboot_flash(work):
    """U-Boot's environment: load the image through fw_cfg, start it with bootefi."""
    path = os.path.join(work, "environment.flash")
    uboot_boot_test.uboot_env.write_flash(path, "qfw load ${kernel_addr_r} ${ramdisk_addr_r}; "
                                                "bootefi ${kernel_addr_r}:${filesize} ${fdtcontroladdr}",
                                          uboot_boot_test.MACHID_VARIABLE)
    return path


def qemu_options(case, args, image_path, work):
    """(the file for -kernel or None, extra QEMU options)."""
    extra = []
    for device in case.devices:
        extra += ["-device", device]
    if case.initrd:
        initrd = os.path.join(work, "initrd.img")
        with open(initrd, "wb") as f:
            f.write(bytes((i * 7 + 3) & 0xFF for i in range(INITRD_BYTES)))
        extra += ["-initrd", initrd]
    if case.append is not None:
        extra += ["-append", case.append]
    if case.firmware == "uboot":
        extra = ["-bios", args.u_boot, "-drive",
                 f"if=pflash,unit=1,format=raw,file={uboot_flash(work)},readonly=on"] + extra
        return image_path, extra
    extra = ["-bios", args.edk2] + extra
    if case.shell:
        fat = shell_drive(case, image_path, args.dtc, work)
        return None, extra + ["-drive", f"file=fat:{fat},format=raw,if=virtio,readonly=on",
                              "-boot", "menu=on,splash-time=0"]
    return image_path, extra


def tpm_options(socket):
    return ["-chardev", f"socket,id=chrtpm,path={socket}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
            "-device", "tpm-tis-device,tpmdev=tpm0"]


def wait_for(socket, tpm, seconds=5):
    """Until swtpm listens on its control socket."""
    deadline = time.monotonic() + seconds
    while not os.path.exists(socket):
        if tpm.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("swtpm did not start")
        time.sleep(0.05)


def config_space(bus, slot):
    return ECAM + (bus << 20) + (slot << 15)


def run_qemu(case, args, image_path, work):
    """The run's result, and when the case looks at PCI devices, what gdb read
    of their configuration space at the kernel's entry (else None)."""
    kernel, extra = qemu_options(case, args, image_path, work)
    board = case.board()
    if case.bus_master is not None:
        boot = qemu_runner.Boot(board, kernel, timeout=BOOT_TIMEOUT, extra=tuple(extra))
        ranges = [(config_space(0, BRIDGE_SLOT), 64), (config_space(SECONDARY_BUS, DEVICE_SLOT), 64)]
        probe = startup_probes.kernel_entry_probe(EDK2_KERNEL, ranges)
        result, observed = gdb_session.run(boot, {"probes": [probe]}, work)
        return result, observed
    if not case.tpm:
        boot = qemu_runner.Boot(board, kernel, timeout=BOOT_TIMEOUT, extra=tuple(extra))
        return qemu_runner.run(boot), None
    state = tempfile.mkdtemp(dir=work, prefix="tpm")
    socket = os.path.join(state, "swtpm.sock")
    tpm = subprocess.Popen([SWTPM, "socket", "--tpm2", "--tpmstate", f"dir={state}",
                            "--ctrl", f"type=unixio,path={socket}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(socket, tpm)
        return qemu_runner.run(qemu_runner.Boot(board, kernel, timeout=BOOT_TIMEOUT,
                                                extra=tuple(extra + tpm_options(socket)))), None
    finally:
        tpm.kill()
        tpm.wait()


def bus_master_failures(case, observed):
    """The bridge (class 0x0604, the device behind it on its secondary bus)
    and the device: their command registers' bus-master bit as the case
    wants it."""
    hits = gdb_session.hits_named(observed, "kernel")
    if not hits:
        return [f"PCI: the kernel's entry at {EDK2_KERNEL:#x} was not seen"
                + (f" ({observed['error']})" if "error" in observed else "")]
    bridge, device = (bytes.fromhex(m) for m in hits[0]["memory"])
    if bridge[0x0A:0x0C] != b"\x04\x06" or bridge[0x19] != SECONDARY_BUS:
        return [f"PCI: no bridge to bus {SECONDARY_BUS} in slot {BRIDGE_SLOT}: {bridge[:32].hex()}"]
    failures = []
    for what, config in (("the bridge", bridge), ("the device behind it", device)):
        command = int.from_bytes(config[4:6], "little")
        on = bool(command & PCI_COMMAND_BUS_MASTER)
        if on != case.bus_master:
            failures.append(f"PCI: {what} has command {command:#06x}: bus mastering "
                            f"{'on' if on else 'off'}, want it {'on' if case.bus_master else 'off'}")
    return failures


def expected_report(case, kernel, handover, symbols):
    """The hand-off with the firmware's masks (both set by edk2 and U-Boot),
    the tree dumped in r2; entered in HYP mode with the HYP MMU on, through
    handoff_hyp_vectors of the image where the firmware loaded it."""
    checks = report_checks.handoff_checks(kernel, None, 0xFFFFFFFF, handover.tree_address,
                                          MODE_HYP if case.hyp else MODE_SVC)
    if case.hyp:
        checks += hyp_checks.handoff_checks(loaded_image(handover, symbols) + symbols["handoff_hyp_vectors"],
                                            shim=False)
        checks.append(("exceptions to HYP mode in ARM state", "hsctlr", HSCTLR_TE, 0))
    return checks


def loaded_image(h, symbols):
    """Where the firmware loaded the image: the one loader-code region of the
    memory map as large as the image's size in its PE header (0 when there
    is not exactly one)."""
    size = (symbols["pe_image_size"] + uh.PAGE - 1) & ~(uh.PAGE - 1)
    regions = [d for d in h.descriptors if d.type == uh.LOADER_CODE and d.pages * uh.PAGE == size]
    return regions[0].physical if len(regions) == 1 else 0


def console_failures(case, output):
    lines = qemu_runner.plain_lines(output)
    failures = []
    at = 0
    for wanted in case.console:
        try:
            at = lines.index(wanted, at) + 1
        except ValueError:
            failures.append(f"console: '{wanted}' missing or out of order")
    for text in case.not_on_console:
        if any(text in line for line in lines):
            failures.append(f"console: '{text}' written")
    if not case.not_on_console and BOOTING not in lines:
        failures.append(f"console: '{BOOTING}' missing")
    errors = [line for line in lines if line.startswith(("EFI stub: ERROR", "EFI stub: WARNING"))
              and line not in case.tolerated]
    failures += [f"console: {line}" for line in errors]
    return failures


def table_content_failures(case, h, kernel_address, initrd_bytes):
    failures = []
    entry_cpsr, entry_sctlr, exit_cpsr, _ = uh.cpu_state(h)
    mode = MODE_HYP if case.hyp else MODE_SVC
    if entry_cpsr & MODE_MASK != mode or exit_cpsr & MODE_MASK != mode:
        failures.append(f"CPU state: CPSR {entry_cpsr:#x} at entry, {exit_cpsr:#x} at exit")
    if not entry_sctlr & 1:
        failures.append(f"CPU state: the firmware's MMU is off ({entry_sctlr:#x})")
    if uh.INITRD_TABLE in h.tables:
        base, size = int.from_bytes(h.tables[uh.INITRD_TABLE][1][:4], "little"), \
            int.from_bytes(h.tables[uh.INITRD_TABLE][1][4:8], "little")
        limit = (kernel_address & ~0x3FFFFF) + 0x20000000
        if size != initrd_bytes:
            failures.append(f"initrd: {size} bytes, want {initrd_bytes}")
        if base + size > limit or h.run_of(base, size) != {uh.LOADER_DATA}:
            failures.append(f"initrd at {base:#x}: not loader data below {limit:#x}")
    if uh.FRAMEBUFFER_TABLE in h.tables:
        fb = uh.framebuffer(h)
        # ramfb's current mode: 800x600, blue-green-red with a reserved byte.
        want = dict(video_type=0x70, width=800, height=600, depth=32, scanline=3200,
                    total=3200 * 600, layout=(8, 16, 8, 8, 8, 0, 8, 24))
        for key, value in want.items():
            if fb[key] != value:
                failures.append(f"framebuffer: {key} {fb[key]}, want {value}")
        if not fb["flags"] & 1 or fb["base"] == 0:
            failures.append(f"framebuffer: flags {fb['flags']:#x}, base {fb['base']:#x}")
    if uh.RANDOM_SEED_TABLE in h.tables:
        seed = h.tables[uh.RANDOM_SEED_TABLE][1]
        size = int.from_bytes(seed[:4], "little")
        if size < 32 or seed[4:36] == bytes(32):
            failures.append(f"random seed: size {size}, bytes {seed[4:36].hex()}")
    if uh.EVENT_LOG_TABLE in h.tables:
        log = h.tables[uh.EVENT_LOG_TABLE][1]
        if int.from_bytes(log[:4], "little") == 0 or log[8] != 2:
            failures.append(f"event log: size {int.from_bytes(log[:4], 'little')}, version {log[8]}")
    return failures


def failures_of(case, kernel, symbols, result, initrd_bytes):
    missing = report_checks.missing_report(result)
    if missing:
        return [missing]
    try:
        h = uh.read(result.output)
    except (uh.HandoverError, ValueError) as e:
        return [f"the handover dumps: {e}"]
    report = result.report
    failures = report_checks.boot_failures(result, expected_report(case, kernel, h, symbols))
    kernel_address = report.get("entry", 0)
    if kernel_address % KERNEL_ALIGNMENT != 0x8000:
        failures.append(f"kernel entered at {kernel_address:#x}, not 2 MiB + 0x8000")
    if case.hyp and not loaded_image(h, symbols):
        failures.append("the memory map has no one loader-code region of the image's size")
    failures += uh.tree_failures(h, case.bootargs())
    if case.shell and TREE_MARKER not in h.tree.nodes.get("/", {}):
        failures.append("the tree is not the one the \"dtb=\" file holds")
    failures += uh.memory_map_failures(h, kernel_address, case.virtual_map)
    failures += uh.table_failures(h, case.tables)
    failures += table_content_failures(case, h, kernel_address, initrd_bytes)
    failures += console_failures(case, result.output)
    return failures


def run_case(case, tools, args):
    work = os.path.join(args.work, case.name)
    kernel, image_path, elf_path = boot_inputs.make_kernel_and_image(tools, "pl011:0x09000000", work,
                                                                     16 * 1024, elf=True, uefi_dump=True)
    symbols = image_code.read_symbols(elf_path)
    result, observed = run_qemu(case, args, image_path, work)
    failures = failures_of(case, kernel, symbols, result, INITRD_BYTES if case.initrd else 0)
    if case.bus_master is not None:
        failures += bus_master_failures(case, observed)
    if failures:
        failures.append("command: " + " ".join(result.command))
        shown = "\n".join(line for line in result.output.splitlines() if not line.startswith("QTD "))
        failures.append("output:\n" + shown[-3000:])
    return failures


def check_peers(args, parser):
    for path, package in ((args.edk2, "qemu-efi-arm"), (args.u_boot, "u-boot-qemu")):
        if not os.path.exists(path):
            parser.error(f"{path} does not exist (install {package})")
    if shutil.which(SWTPM) is None:
        parser.error(f"{SWTPM} not found (install swtpm)")


def main():
    parser = case_runner.argument_parser(__doc__)
    parser.add_argument("--edk2", default=EDK2, help="edk2 for QEMU's virt board")
    parser.add_argument("--u-boot", default=uboot_boot_test.U_BOOT, help="U-Boot for QEMU's virt board")
    parser.add_argument("--dtc", default="dtc", help="the device-tree compiler")
    case_runner.main(parser, CASES, run_case, work_help="directory for the images, drives and TPM state",
                     check=check_peers)


if __name__ == "__main__":
    main()
