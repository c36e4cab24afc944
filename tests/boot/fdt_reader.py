"""Reads a flattened device tree (a devicetree blob, big-endian): its
header, memory-reservation block and nodes with their properties.

  tree = fdt_reader.parse(blob)
  tree.nodes["/chosen"]["bootargs"]  -> bytes
  tree.reservations                  -> [(address, size), ...]
"""
import struct
from dataclasses import dataclass, field

MAGIC = 0xD00DFEED
HEADER = struct.Struct(">10I")
BEGIN_NODE, END_NODE, PROP, NOP, END = 1, 2, 3, 4, 9


class TreeError(Exception):
    pass


@dataclass
class Tree:
    totalsize: int
    off_dt_struct: int
    off_dt_strings: int
    size_dt_struct: int
    size_dt_strings: int
    reservations: list = field(default_factory=list)
    nodes: dict = field(default_factory=dict)  # path -> {property name: bytes}

    def packed(self):
        """No free space between or after the blocks: struct, then strings."""
        return (self.off_dt_strings == self.off_dt_struct + self.size_dt_struct
                and self.totalsize == self.off_dt_strings + self.size_dt_strings)

    def number(self, path, name):
        """A property as one big-endian number; None when it is missing."""
        value = self.nodes.get(path, {}).get(name)
        return None if value is None else int.from_bytes(value, "big")


def parse(blob):
    if len(blob) < HEADER.size:
        raise TreeError("shorter than a header")
    (magic, totalsize, off_struct, off_strings, off_rsvmap, _version, _last_compatible,
     _boot_cpu, size_strings, size_struct) = HEADER.unpack_from(blob)
    if magic != MAGIC:
        raise TreeError(f"magic {magic:#x}")
    if totalsize > len(blob):
        raise TreeError(f"totalsize {totalsize} beyond the {len(blob)} bytes given")
    tree = Tree(totalsize, off_struct, off_strings, size_struct, size_strings)
    tree.reservations = _reservations(blob, off_rsvmap)
    _walk(blob, tree, off_struct, off_strings)
    return tree


def _reservations(blob, offset):
    entries = []
    while True:
        address, size = struct.unpack_from(">QQ", blob, offset)
        if address == 0 and size == 0:
            return entries
        entries.append((address, size))
        offset += 16


def _string_at(blob, offset):
    return blob[offset:blob.index(b"\0", offset)].decode()


def _walk(blob, tree, offset, strings):
    path = []
    while True:
        (token,) = struct.unpack_from(">I", blob, offset)
        offset += 4
        if token == BEGIN_NODE:
            name = _string_at(blob, offset)
            offset = (offset + len(name) + 1 + 3) & ~3
            path.append(name)
            tree.nodes["/" + "/".join(path[1:])] = {}
        elif token == END_NODE:
            path.pop()
        elif token == PROP:
            length, name_offset = struct.unpack_from(">II", blob, offset)
            offset += 8
            node = tree.nodes["/" + "/".join(path[1:])]
            node[_string_at(blob, strings + name_offset)] = bytes(blob[offset:offset + length])
            offset = (offset + length + 3) & ~3
        elif token == NOP:
            pass
        elif token == END:
            return
        else:
            raise TreeError(f"token {token:#x} at {offset - 4:#x}")
