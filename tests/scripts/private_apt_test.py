#!/usr/bin/env python3
"""Checks scripts/private_apt.sh over a table of machine apt sources, in
both formats: which entry it takes the mirror from, the private entry it
writes (only type, suite, component and architecture changed), the index
apt itself then reads from it, and the message when there is no usable
entry.

  private_apt_test.py [CASE ...]
"""
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "boot"))
import case_runner  # noqa: E402  (the outcome lines)

SCRIPT = os.path.join(HERE, "..", "..", "scripts", "private_apt.sh")
with open("/etc/os-release") as f:
    CODENAME = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line).get("VERSION_CODENAME", "")
MIRROR = "http://local-mirror.invalid/debian"   # .invalid: never a real host
OTHER = "http://other.invalid/apt"

MACHINE_DEB822 = f"""Types: deb
# a comment inside the stanza
URIs: {MIRROR}
Suites: {CODENAME} {CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: {MIRROR}-security
Suites: {CODENAME}-security
Components: main
"""

INLINE_KEY = """Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGDnB9QBEAC
 -----END PGP PUBLIC KEY BLOCK-----
"""


@dataclass(frozen=True)
class Case:
    name: str
    files: dict                 # name under the test's etc directory: content
    args: tuple                 # type, suite, component[, architecture]
    written: dict = field(default_factory=dict)  # private file: its content
    index: str = ""             # the index apt reads through the private state
    error: str = ""             # part of the message when there is no entry


CASES = [
    Case("deb822_keeps_signed_by", {"sources.list.d/debian.sources": MACHINE_DEB822},
         ("deb-src", "trixie", "main"),
         {"parts.d/private.sources": f"Types: deb-src\nURIs: {MIRROR}\nSuites: trixie\nComponents: main\n"
                                     "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"},
         f"{MIRROR}/dists/trixie/main/source/Sources"),
    Case("deb822_architecture", {"sources.list.d/debian.sources": MACHINE_DEB822.replace(
        "Components: main\nSigned", "Components: main contrib\nArchitectures: amd64\nSigned")},
         ("deb", CODENAME, "main", "armel"),
         {"parts.d/private.sources": f"Types: deb\nURIs: {MIRROR}\nSuites: {CODENAME}\nComponents: main\n"
                                     "Architectures: armel\n"
                                     "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"},
         f"{MIRROR}/dists/{CODENAME}/main/binary-armel/Packages"),
    Case("deb822_inline_key_and_disabled_stanza", {"sources.list.d/debian.sources":
         f"Types: deb\nURIs: {OTHER}\nSuites: {CODENAME}\nComponents: main\nEnabled: no\n\n"
         f"Types: deb deb-src\nURIs: {MIRROR} {OTHER}\nSuites: {CODENAME}\nComponents: main\n{INLINE_KEY}"},
         ("deb-src", "trixie", "main"),
         {"parts.d/private.sources": f"Types: deb-src\nURIs: {MIRROR}\nSuites: trixie\nComponents: main\n"
                                     + INLINE_KEY}),
    Case("one_line_keeps_options", {"sources.list":
         f"# deb {OTHER} {CODENAME} main\n"
         f"deb [ arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg ] {MIRROR} {CODENAME} main contrib # local\n"},
         ("deb", CODENAME, "main", "armel"),
         {"sources.list": f"deb [signed-by=/etc/apt/keyrings/mirror.gpg arch=armel] {MIRROR} {CODENAME} main\n"},
         f"{MIRROR}/dists/{CODENAME}/main/binary-armel/Packages"),
    Case("one_line_without_options", {"sources.list": f"deb-src {MIRROR} {CODENAME} main\n"},
         ("deb-src", "trixie", "main"),
         {"sources.list": f"deb-src {MIRROR} trixie main\n"}, f"{MIRROR}/dists/trixie/main/source/Sources"),
    Case("other_repositories_before_debian", {
        "sources.list": f"deb {OTHER} cloud-sdk-{CODENAME} main\ndeb {OTHER} nodistro main\n",
        "sources.list.d/a.list": f"deb {MIRROR} {CODENAME} contrib\n",
        "sources.list.d/b.sources": MACHINE_DEB822},
         ("deb-src", "trixie", "main"),
         {"parts.d/private.sources": f"Types: deb-src\nURIs: {MIRROR}\nSuites: trixie\nComponents: main\n"
                                     "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"}),
    Case("only_security_and_other_repositories", {
        "sources.list": f"deb {MIRROR}-security {CODENAME}-security main\n",
        "sources.list.d/other.sources": f"Types: deb\nURIs: {OTHER}\nSuites: nodistro\nComponents: main\n",
        "sources.list.d/debian.sources.disabled": MACHINE_DEB822},
         ("deb-src", "trixie", "main"), error=f"no apt source of this machine serves Debian '{CODENAME}' main"),
    Case("no_sources_at_all", {}, ("deb-src", "trixie", "main"),
         error=f"no apt source of this machine serves Debian '{CODENAME}' main"),
]


def run_case(case, work):
    etc = os.path.join(work, "etc")
    os.makedirs(os.path.join(etc, "sources.list.d"))
    for name, content in case.files.items():
        with open(os.path.join(etc, name), "w") as f:
            f.write(content)
    config = os.path.join(work, "apt.conf")
    with open(config, "w") as f:
        f.write(f'Dir::Etc::SourceList "{etc}/sources.list";\nDir::Etc::SourceParts "{etc}/sources.list.d";\n')
    state = os.path.join(work, "state")
    script = ('source "$1"; shift; private_apt_state "$@" || exit; '
              'apt-get "${private_apt_options[@]}" indextargets --no-release-info --format \'$(URI)\'')
    p = subprocess.run(["bash", "-c", script, "bash", SCRIPT, state, *case.args], capture_output=True,
                       text=True, env=dict(os.environ, APT_CONFIG=config))
    failures = []
    if case.error:
        if p.returncode == 0 or case.error not in p.stderr:
            failures.append(f"status {p.returncode}, message {p.stderr!r}; want a failure with {case.error!r}")
        return failures
    if p.returncode != 0:
        return [f"status {p.returncode}: {p.stderr}"]
    for name, want in case.written.items():
        if not os.path.exists(os.path.join(state, name)):
            failures.append(f"{name} not written")
            continue
        with open(os.path.join(state, name)) as f:
            got = f.read()
        if got != want:
            failures.append(f"{name}:\n{got}want:\n{want}")
    others = [n for n in ("sources.list", "parts.d/private.sources")
              if n not in case.written and os.path.exists(os.path.join(state, n))
              and os.path.getsize(os.path.join(state, n))]
    failures += [f"{n} has entries too" for n in others]
    if case.index and p.stdout.split()[:1] != [case.index]:
        failures.append(f"apt reads {p.stdout.split()}, want {case.index} first")
    return failures


def run_in_directory(case):
    with tempfile.TemporaryDirectory() as work:
        return run_case(case, work)


def main():
    chosen = [c for c in CASES if c.name in sys.argv[1:]] or CASES
    case_runner.finish([(case.name, run_in_directory(case)) for case in chosen], "cases")


if __name__ == "__main__":
    main()
