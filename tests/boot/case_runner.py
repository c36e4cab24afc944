"""The command line and the run that every boot test script shares.

A script gives its parser (the tool options and its own), its cases by
name and a function that runs one case and returns its failures. main()
prints the case names (--list: CMake reads them to register the tests),
or runs the chosen cases (all when none is named) in parallel, prints "ok"
or "FAIL" with the failures for each, and exits with an error when any
failed (finish(), which the tests of the scripts use too).
"""
import argparse
import os
import sys
import traceback
from concurrent.futures import ThreadPoolExecutor

import boot_inputs


def argument_parser(doc):
    """A parser described by the first line of doc, with the tool options;
    the script adds its own options before calling main()."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    boot_inputs.add_tool_arguments(parser)
    return parser


def main(parser, cases, run_case, work_help, check=None, what="boots"):
    """Lists or runs the cases (a dict: name to case).

    run_case(case, tools, args) returns the case's failures (empty: it
    passed). check(args, parser), when given, checks the script's own
    options once the tools are found. what names the runs in the summary.
    """
    parser.add_argument("--work", help=work_help)
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(cases))
        return
    tools = boot_inputs.tools_from(args, parser)
    if check:
        check(args, parser)
    chosen = chosen_cases(args, parser, cases)
    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        outcomes = list(pool.map(lambda case: run_guarded(run_case, case, tools, args), chosen))
    finish([(case.name, failures) for case, failures in zip(chosen, outcomes)], what)


def run_guarded(run_case, case, tools, args):
    """The case's failures; an exception that ends it is one, with where it
    came from."""
    try:
        return run_case(case, tools, args)
    except Exception as e:  # noqa: BLE001 (a case that raises has failed)
        return [f"the case ended with {type(e).__name__}: {e}", traceback.format_exc()[-1500:]]


def chosen_cases(args, parser, cases):
    """The cases named on the command line, or all of them. The work
    directory becomes absolute: runs under gdb start QEMU inside it."""
    if not args.work:
        parser.error("--work is needed")
    args.work = os.path.abspath(args.work)
    unknown = [name for name in args.cases if name not in cases]
    if unknown:
        parser.error("unknown case " + ", ".join(unknown))
    return [cases[name] for name in args.cases] if args.cases else list(cases.values())


def finish(outcomes, what):
    """Prints "ok" or "FAIL" with the failures for each (name, failures) and
    exits with an error when any failed; what names the runs."""
    failed = 0
    for name, failures in outcomes:
        print(f"{'FAIL' if failures else 'ok  '} {name}")
        for line in failures:
            print("     " + line)
        failed += bool(failures)
    if failed:
        sys.exit(f"{failed} of {len(outcomes)} {what} failed")
