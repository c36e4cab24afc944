"""Runs a boot under gdb-multiarch: QEMU waits in its gdb stub (on a socket
in the work directory), gdb_driver.py stops where a plan's probes say and
records what they ask for, then lets QEMU run on or ends it.

  result, observed = gdb_session.run(boot, plan, work)

plan is gdb_driver.py's (without the socket); observed is its result:
"hits" (those seen, also when the run did not end), "moved", and an
"error" when gdb did not come to its end. probe() and
hits_named() help build and read plans.
"""
import json
import os
import shutil
import subprocess
import time

import qemu_runner

GDB = "gdb-multiarch"
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_driver.py")
SOCKET = "gdb.sock"  # relative to the work directory: socket paths are short


def probe(name, **fields):
    return dict(fields, name=name)


def hits_named(observed, name):
    return [hit for hit in observed.get("hits", []) if hit["name"] == name]


def run(boot, plan, work, timeout=None):
    """Runs the boot with QEMU's output in files in work; returns
    (qemu_runner.Result, what gdb observed)."""
    if shutil.which(GDB) is None:
        raise RuntimeError(f"{GDB} is needed for this test")
    os.makedirs(work, exist_ok=True)
    socket = os.path.join(work, SOCKET)
    if os.path.exists(socket):
        os.unlink(socket)
    timeout = timeout or boot.timeout
    cmd = qemu_runner.command(boot) + [
        "-chardev", f"socket,path={SOCKET},server=on,wait=off,id=quarn_gdb", "-gdb", "chardev:quarn_gdb",
        "-S"]
    out_path, err_path = os.path.join(work, "qemu.out"), os.path.join(work, "qemu.err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        qemu = subprocess.Popen(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=qemu_runner.environment())
    deadline = time.monotonic() + timeout
    try:
        observed = drive(plan, work, qemu, socket, deadline)
        try:
            returncode = qemu.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            returncode = None
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return qemu_runner.finished(cmd, out.read(), err.read(), returncode), observed


def drive(plan, work, qemu, socket, deadline):
    """Runs gdb with the plan once QEMU's socket is there; its result."""
    while not os.path.exists(socket):
        if qemu.poll() is not None or time.monotonic() > deadline:
            return {"error": "QEMU's gdb socket did not appear"}
        time.sleep(0.02)
    env = dict(os.environ, QUARN_GDB_PLAN=json.dumps(dict(plan, socket=SOCKET)))
    try:
        gdb = subprocess.run([GDB, "-nx", "-batch", "-x", DRIVER], cwd=work, capture_output=True,
                             env=env, timeout=max(1, deadline - time.monotonic()))
        stdout, stderr, error = gdb.stdout, gdb.stderr, None
    except subprocess.TimeoutExpired as e:
        stdout, stderr, error = e.stdout, e.stderr, "gdb did not finish in time"
    stdout = (stdout or b"").decode(errors="replace")
    observed = {"hits": []}
    for line in stdout.splitlines():
        if line.startswith("QUARN_GDB_HIT "):
            observed["hits"].append(json.loads(line[len("QUARN_GDB_HIT "):]))
        elif line.startswith("QUARN_GDB_END "):
            observed.update(json.loads(line[len("QUARN_GDB_END "):]))
    if "ended" not in observed:
        observed["error"] = error or ("no result from gdb:\n" + stdout[-2000:] + "\n"
                                      + (stderr or b"").decode(errors="replace")[-2000:])
    return observed
