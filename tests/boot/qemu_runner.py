"""Runs boot images under QEMU and reads the test kernel's report.

A Boot says what to run: the board, the file, how it is loaded (QEMU's own
loader with -kernel, or -device loader at an address), extra options.
run() starts QEMU under a timeout and returns a Result with the output and
the report the test kernel printed ("QTK key=value" lines) as a dict.
"""
import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

QEMU = "qemu-system-arm"
MIB = 1024 * 1024
QEMU_KERNEL_OFFSET = 0x10000  # where -kernel places a file above the RAM start


@dataclass(frozen=True)
class Board:
    """A QEMU board and what its loader does.

    machine_number and boot_data are the r1 and r2 that QEMU's -kernel loader
    passes (board number; ATAGs at RAM + 0x100, or on virt its device tree at
    RAM + min(RAM / 2, 128 MiB)). free_block is the start of a 128 MiB block
    of RAM where -device loader can place an image as if at the start of RAM.
    """
    name: str
    machine: str
    cpu: str  # "" for the board's own
    ram: int
    uart: str
    machine_number: int
    boot_data: int
    free_block: int
    memory: str = ""
    enters_hyp: bool = False


BOARDS = {b.name: b for b in [
    # Without -kernel, virt still loads its 1 MiB device tree at the start of
    # RAM, which would overlap an image placed there: its "start of RAM"
    # placements use the second 128 MiB block (the image finds its RAM start
    # from its own address).
    Board("virt", "virt", "cortex-a15", 0x40000000, "pl011:0x09000000",
          machine_number=0xFFFFFFFF, boot_data=0x48000000, free_block=0x48000000, memory="256M"),
    Board("virt-cortex-a7", "virt", "cortex-a7", 0x40000000, "pl011:0x09000000",
          machine_number=0xFFFFFFFF, boot_data=0x48000000, free_block=0x48000000, memory="256M"),
    Board("virt-hyp", "virt,virtualization=on", "cortex-a15", 0x40000000, "pl011:0x09000000",
          machine_number=0xFFFFFFFF, boot_data=0x48000000, free_block=0x48000000, memory="256M",
          enters_hyp=True),
    Board("virt-hyp-cortex-a7", "virt,virtualization=on", "cortex-a7", 0x40000000, "pl011:0x09000000",
          machine_number=0xFFFFFFFF, boot_data=0x48000000, free_block=0x48000000, memory="256M",
          enters_hyp=True),
    Board("versatilepb", "versatilepb", "arm926", 0, "pl011:0x101f1000",
          machine_number=0x183, boot_data=0x100, free_block=0),
    Board("collie", "collie", "", 0xC0000000, "sa1100:0x80010000",
          machine_number=0x208, boot_data=0xC0000100, free_block=0xC0000000),
    Board("mainstone", "mainstone", "", 0xA0000000, "pxa:0x40100000",
          machine_number=0x196, boot_data=0xA0000100, free_block=0xA0000000),
]}

# integratorcp runs nearly every core QEMU has; cortex-a7 and -a15 enter in HYP.
INTEGRATOR_CPUS = ["sa1100", "sa1110", "ti925t", "arm926", "arm946", "arm1026", "arm1136",
                   "arm1136-r2", "arm1176", "arm11mpcore", "pxa250", "pxa255", "pxa270",
                   "cortex-a7", "cortex-a8", "cortex-a9", "cortex-a15"]
for _cpu in INTEGRATOR_CPUS:
    BOARDS[f"integratorcp-{_cpu}"] = Board(
        f"integratorcp-{_cpu}", "integratorcp", _cpu, 0, "pl011:0x16000000",
        machine_number=0x113, boot_data=0x100, free_block=0,
        enters_hyp=_cpu in ("cortex-a7", "cortex-a15"))


@dataclass(frozen=True)
class Boot:
    """One QEMU run: file is booted with -kernel, or placed at load_address
    with -device loader (and started there) when load_address is not None;
    with file None, neither."""
    board: Board
    file: str
    load_address: int = None
    timeout: float = 30
    icount: bool = False
    extra: tuple = ()


@dataclass
class Result:
    command: list
    output: str
    errors: str
    returncode: int  # None after a timeout
    report: dict = None
    report_error: str = ""

    @property
    def timed_out(self):
        return self.returncode is None


def command(boot):
    b = boot.board
    cmd = [QEMU, "-M", b.machine] + (["-cpu", b.cpu] if b.cpu else [])
    if b.memory:
        cmd += ["-m", b.memory]
    if boot.file is None:
        pass  # the firmware finds what it boots on its own
    elif boot.load_address is None:
        cmd += ["-kernel", boot.file]
    else:
        cmd += ["-device", f"loader,file={boot.file},addr={boot.load_address:#x},cpu-num=0"]
    if boot.icount:
        cmd += ["-icount", "shift=0,align=off,sleep=off"]
    cmd += ["-display", "none", "-monitor", "none", "-serial", "stdio", "-semihosting",
            "-no-reboot", "-nic", "none"]
    return cmd + list(boot.extra)


def run(boot):
    cmd = command(boot)
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=boot.timeout, env=environment(),
                           stdin=subprocess.DEVNULL)
        return finished(cmd, p.stdout, p.stderr, p.returncode)
    except subprocess.TimeoutExpired as e:
        return finished(cmd, e.stdout, e.stderr, None)


def environment():
    return dict(os.environ, QEMU_AUDIO_DRV="none")


def finished(cmd, stdout, stderr, returncode):
    """The Result of a run that ended (returncode None: timed out), with the
    report read from its output."""
    result = Result(cmd, (stdout or b"").decode(errors="replace"),
                    (stderr or b"").decode(errors="replace"), returncode)
    try:
        result.report = parse_report(result.output)
    except ReportError as e:
        result.report_error = str(e)
    return result


def run_all(boots, jobs=None):
    """Runs the boots in parallel, up to the number of cores; results in order."""
    with ThreadPoolExecutor(max_workers=jobs or os.cpu_count()) as pool:
        return list(pool.map(run, boots))


# Terminal control sequences, as firmware consoles write them.
CONTROL_SEQUENCE = re.compile(r"\x1b(\[[0-9;=?]*[A-Za-z]|[0-9A-Za-z])")


def plain_lines(output):
    """The output's lines without terminal control sequences and without
    leading and trailing blanks."""
    return [CONTROL_SEQUENCE.sub("", line).strip() for line in output.splitlines()]


class ReportError(Exception):
    pass


def parse_report(output):
    """The test kernel's report as {key: int}, or None when it printed none.

    Raises ReportError for a report that began twice (the kernel entered
    again) or did not end.
    """
    lines = [line[4:] for line in plain_lines(output) if line.startswith("QTK ")]
    if not lines:
        return None
    if lines.count("begin") != 1:
        raise ReportError(f"the report began {lines.count('begin')} times")
    lines = lines[lines.index("begin") + 1:]
    if "end" not in lines:
        raise ReportError("the report did not end")
    report = {}
    for line in lines[:lines.index("end")]:
        key, sep, value = line.partition("=")
        if not sep:
            raise ReportError(f"unreadable report line 'QTK {line}'")
        report[key] = int(value, 16)
    return report
