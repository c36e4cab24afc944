#!/usr/bin/env python3
"""Checks that docs/architecture.md names only what the source tree has:
every path in backquotes exists, and every routine in the first column of
its call-chain tables is defined in the file the same row names.

  architecture_map_test.py --source DIR
"""
import argparse
import os
import re
import sys

DOC = os.path.join("docs", "architecture.md")
# A path from the top of the tree; names inside a folder the text has just
# named (`uefi/` under efi/) are not checked.
TOP_FOLDERS = ("image/", "boot/", "decompress/", "efi/", "lib/", "tests/", "scripts/", "docs/")
# A routine is written as a definition: a label, a routine or object frame,
# or a C/C++ function head.
DEFINITION = r"(^(routine|object)\s+{0}\b|^{0}:|[\s*&]{0}\s*\()"


def backquoted(text):
    return re.findall(r"`([^`]+)`", text)


def missing_paths(source, text):
    return [p for p in sorted(set(backquoted(text)))
            if p.startswith(TOP_FOLDERS)
            and not os.path.exists(os.path.join(source, p.split()[0].rstrip("/")))]


def table_rows(text):
    """(routines, files) of every row of a table whose header has both columns."""
    rows, columns = [], None
    for line in text.splitlines():
        if not line.startswith("|"):
            columns = None
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        if columns is None:
            columns = cells if "routine" in cells and "file" in cells else []
        elif columns and not set(line) <= set("|- "):
            row = dict(zip(columns, cells))
            rows.append((backquoted(row["routine"]), backquoted(row["file"])))
    return rows


def undefined_routines(source, text):
    problems = []
    for routines, files in table_rows(text):
        bodies = []
        for f in files:
            path = os.path.join(source, f)
            for root, _, names in os.walk(path) if os.path.isdir(path) else [("", [], [path])]:
                for name in names:
                    if os.path.isfile(os.path.join(root, name)):
                        with open(os.path.join(root, name), errors="replace") as handle:
                            bodies.append(handle.read())
        for routine in routines:
            pattern = re.compile(DEFINITION.format(re.escape(routine)), re.M)
            if not any(pattern.search(body) for body in bodies):
                problems.append(f"{routine}: not defined in {', '.join(files)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    with open(os.path.join(args.source, DOC)) as handle:
        text = handle.read()
    problems = [f"{p}: no such path" for p in missing_paths(args.source, text)]
    problems += undefined_routines(args.source, text)
    if not table_rows(text):
        problems.append("no call-chain table found")
    for p in problems:
        print(f"{DOC}: {p}")
    print("architecture map: " + ("ok" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
