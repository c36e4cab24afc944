#!/usr/bin/env python3
"""Runs one ARM test program under QEMU and checks its exit status.

  run_arm_program.py --elf PROGRAM.elf [--status N] [--timeout S] [-- ARGUMENTS...]

The program (tests/arm/runner) reads ARGUMENTS through semihosting and ends
QEMU with its status; its output (semihosting console) is shown.
"""
import argparse
import subprocess
import sys


def command(elf, arguments):
    config = "enable=on,target=native" + "".join(f",arg={a}" for a in arguments)
    return ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-kernel", elf,
            "-semihosting-config", config, "-display", "none", "-monitor", "none",
            "-serial", "none", "-nic", "none", "-no-reboot"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--status", type=int, default=0, help="expected exit status")
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("arguments", nargs="*")
    args = parser.parse_args()

    try:
        run = subprocess.run(command(args.elf, args.arguments), capture_output=True, text=True,
                             timeout=args.timeout, errors="replace")
    except subprocess.TimeoutExpired as e:
        sys.stdout.write(e.stdout or "")
        sys.exit(f"FAIL: {args.elf} did not end within {args.timeout} s")
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != args.status:
        sys.exit(f"FAIL: exit status {run.returncode}, want {args.status}")


if __name__ == "__main__":
    main()
