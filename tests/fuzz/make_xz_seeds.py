#!/usr/bin/env python3
"""Writes seed inputs for xz_dec_fuzz: streams made by the xz command, each
behind its output size (two bytes, little-endian). Arbitrary bytes alone
rarely get past the CRC32 of the stream header.

Usage: make_xz_seeds.py <xz command> <output directory>
"""
import random
import struct
import subprocess
import sys


def text(rng, size):
    words = [b"boot", b"image", b"kernel", b"stream", b"block", b"the", b"of", b"and"]
    out = b" ".join(rng.choice(words) for _ in range(size))
    return out[:size]


def arm_code(rng, size):
    words = []
    for i in range(size // 4):
        if rng.randrange(8) == 0:
            words.append(0xEB000000 | rng.randrange(1 << 24))
        else:
            words.append(rng.choice([0xE59F0000, 0xE1A00000, 0xE92D4000]) | rng.randrange(1 << 12))
    return struct.pack("<%dI" % len(words), *words)


def main():
    xz, directory = sys.argv[1], sys.argv[2]
    rng = random.Random(1)
    seeds = {
        "text": (text(rng, 3000), ["-6", "--check=crc32"]),
        "text_no_check": (text(rng, 2000), ["-6", "--check=none"]),
        "blocks": (text(rng, 3000), ["-6", "--check=crc32", "--block-size=1000"]),
        "stored": (bytes(rng.randrange(256) for _ in range(1500)), ["-0", "--check=crc32"]),
        "arm": (arm_code(rng, 3000), ["--check=crc32", "--arm", "--lzma2=preset=6"]),
        "arm_start": (arm_code(rng, 2000), ["--check=none", "--arm=start=256", "--lzma2=preset=0"]),
        "empty": (b"", ["--check=crc32"]),
    }
    for name, (data, options) in seeds.items():
        stream = subprocess.run([xz, "-q", "-c"] + options, input=data, check=True,
                                capture_output=True).stdout
        with open(f"{directory}/{name}", "wb") as f:
            f.write(struct.pack("<H", len(data)) + stream)


if __name__ == "__main__":
    main()
