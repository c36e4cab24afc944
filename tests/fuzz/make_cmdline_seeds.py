#!/usr/bin/env python3
"""Writes seed inputs for efi_cmdline_fuzz: a switch byte, then load options
as UTF-16. Arbitrary bytes alone rarely make a line of 1024 UTF-8 bytes, so
the seeds are lines around that limit, with blanks, quotes and surrogates.

Usage: make_cmdline_seeds.py <output directory>
"""
import os
import sys

TPM_PRESENT = 1


def utf16(units):
    return b"".join(u.to_bytes(2, "little") for u in units)


def text_units(text):
    return [ord(c) for c in text]


def seeds():
    words = " ".join(chr(ord("a") + i % 26) * 9 for i in range(110))
    yield "words", text_units(words) + [0]
    yield "quoted", text_units('"' + words + '"') + [0]
    yield "longest", text_units("a" * 1023) + [0]
    yield "pair_at_limit", text_units("abcdefg " * 127 + "abcdef") + [0xD83D, 0xDE00, 0]
    yield "lone_high_at_limit", text_units("x " * 510 + "ab") + [0xD800, 0x41, 0]
    yield "wide", [0x20AC, 0x20] * 300 + [0xE9] * 200 + [0x0A] + text_units("after")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, units in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([TPM_PRESENT]) + utf16(units))


if __name__ == "__main__":
    main()
