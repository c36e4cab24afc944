#!/usr/bin/env python3
"""Writes the flash image that gives Debian's U-Boot for QEMU's virt board
(u-boot-qemu, qemu_arm) its environment, with the boot command given:

  python3 scripts/uboot_env.py -o FLASH 'BOOTCMD' [NAME=VALUE ...]

QEMU then runs U-Boot with the image as the second flash bank, and U-Boot
runs the boot command at once:

  qemu-system-arm -M virt -cpu cortex-a15 -m 1024 -bios /usr/lib/u-boot/qemu_arm/u-boot.bin \\
    -drive if=pflash,unit=1,format=raw,file=FLASH,readonly=on ...

U-Boot takes this environment in place of its default one, so it carries
the defaults the boot commands use (kernel_addr_r 0x40400000, ramdisk_addr_r
0x44000000, the console) as well; NAME=VALUE adds or replaces a variable.
"""
import argparse
import binascii

FLASH_BYTES = 64 * 1024 * 1024
ENVIRONMENT_BYTES = 0x40000  # at offset 0: CRC32 of the rest, then NUL-ended "name=value" strings, then NUL

DEFAULTS = {
    "arch": "arm",
    "baudrate": "115200",
    "board": "qemu-arm",
    "board_name": "qemu-arm",
    "cpu": "armv7",
    "vendor": "emulation",
    "stdin": "pl011@9000000",
    "stdout": "pl011@9000000",
    "stderr": "pl011@9000000",
    "fdt_high": "0xffffffff",
    "initrd_high": "0xffffffff",
    "kernel_addr_r": "0x40400000",
    "ramdisk_addr_r": "0x44000000",
    "loadaddr": "0x40200000",
    "scriptaddr": "0x40200000",
    "bootdelay": "-2",
}


def write_flash(path, bootcmd, variables=None):
    """Writes the flash image: DEFAULTS, then variables, then bootcmd."""
    environment = dict(DEFAULTS, **(variables or {}), bootcmd=bootcmd)
    strings = b"".join(f"{k}={v}".encode() + b"\0" for k, v in environment.items()) + b"\0"
    if len(strings) > ENVIRONMENT_BYTES - 4:
        raise ValueError(f"the environment takes {len(strings)} bytes, more than the {ENVIRONMENT_BYTES - 4} it has")
    data = strings.ljust(ENVIRONMENT_BYTES - 4, b"\0")
    with open(path, "wb") as f:
        f.write(binascii.crc32(data).to_bytes(4, "little") + data)
        f.truncate(FLASH_BYTES)


def variable(text):
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"'{text}' is not NAME=VALUE")
    return name, value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("-o", "--output", required=True, help="the flash image to write (64 MiB)")
    parser.add_argument("bootcmd", help="the commands U-Boot runs, separated by ';'")
    parser.add_argument("variables", nargs="*", type=variable, metavar="NAME=VALUE")
    args = parser.parse_args()
    try:
        write_flash(args.output, args.bootcmd, dict(args.variables))
    except ValueError as e:
        parser.error(str(e))


if __name__ == "__main__":
    main()
