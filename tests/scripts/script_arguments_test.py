#!/usr/bin/env python3
"""Each script's answer to --help and to arguments it does not know, and the
demo's bound on its size argument: over a table of calls, the exit status
and what the script printed. A script that ran its job instead would work on
a build directory of the test's own (QUARN_BUILD_DIR), never the real one.

  script_arguments_test.py --source DIR
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
import case_runner  # noqa: E402  (the outcome lines)

SECONDS = 30

# (script, arguments, exit status, text on standard output (status 0) or
# standard error)
CALLS = [
    ("scripts/setup.sh", ["--help"], 0, "Sets a Debian 12 machine up for building and testing Quarn"),
    ("scripts/setup.sh", ["--bogus"], 2, "setup.sh: unknown argument '--bogus' (see --help)"),
    ("scripts/demo.sh", ["--help"], 0, "bash scripts/demo.sh [kernel size in bytes]"),
    ("scripts/demo.sh", ["100000000000"], 2, "demo.sh: a kernel of 100000000000 bytes is more than the demo's"),
    ("scripts/demo.sh", ["67108865"], 2, "demo.sh: a kernel of 67108865 bytes is more than the demo's 67108864"),
    ("scripts/demo.sh", ["4M"], 2, "demo.sh: unknown argument '4M'"),
    ("scripts/demo.sh", ["0"], 2, "demo.sh: unknown argument '0'"),
    ("scripts/demo.sh", ["65536", "again"], 2, "demo.sh: unknown argument 'again'"),
    ("scripts/test.sh", ["-h"], 0, "Runs every test"),
    ("scripts/test.sh", ["--quick"], 2, "test.sh: unknown argument '--quick'"),
    ("scripts/bench.sh", ["--help"], 0, "The benchmarks"),
    ("scripts/bench.sh", ["--fast"], 2, "bench.sh: unknown argument '--fast'"),
    ("bench/run.sh", ["--help"], 0, "bash bench/run.sh [runs per round] [rounds]"),
    ("bench/run.sh", ["many"], 2, "run.sh: unknown argument 'many'"),
    ("bench/fetch_arm_code.sh", ["--help"], 0, "bash bench/fetch_arm_code.sh code|kernel-like <output file>"),
    ("bench/fetch_arm_code.sh", ["--bogus"], 2, "fetch_arm_code.sh: unknown argument '--bogus'"),
    ("scripts/uboot_env.py", ["--help"], 0, "Writes the flash image"),
    ("scripts/uboot_env.py", ["-o", "flash"], 2, "the following arguments are required: bootcmd"),
    ("scripts/demo_verdict.py", ["--help"], 0, "The demo's verdict"),
]


def run(source, script, args, work):
    """(exit status, standard output, standard error); a script still
    running after the time limit is stopped with all it started (status None)."""
    interpreter = "python3" if script.endswith(".py") else "bash"
    env = dict(os.environ, QUARN_BUILD_DIR=os.path.join(work, "build"))
    p = subprocess.Popen([interpreter, os.path.join(source, script), *args], cwd=work, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        return None, out, err
    return p.returncode, out, err


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    source = os.path.abspath(parser.parse_args().source)
    case_runner.finish([(f"{script} {' '.join(args)}", call_failures(source, script, args, status, text))
                        for script, args, status, text in CALLS], "calls")


def call_failures(source, script, args, status, text):
    with tempfile.TemporaryDirectory() as work:
        returncode, out, err = run(source, script, args, work)
        left = os.listdir(work)
    stream = out if status == 0 else err
    failures = []
    if returncode != status:
        failures.append(f"exit status {returncode}, want {status}")
    if text not in stream:
        failures.append(f"'{text}' not printed: {stream!r}")
    if left:
        failures.append(f"left {left} behind")
    return failures


if __name__ == "__main__":
    main()
