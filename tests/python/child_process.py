"""What the tests that run a statement in a child interpreter share: the child's script prologue (its
imports and `vm_size`, the address space it uses now, for setting RLIMIT_AS a little above it)."""

import os
import signal
import subprocess
import sys
import textwrap
import time

# The start of every child script: imports, Ctrl-C raising KeyboardInterrupt even when the test run was
# started with SIGINT ignored, and `vm_size()`.
PROLOGUE = textwrap.dedent("""
    import resource, signal, sys, time
    import pelmanor

    signal.signal(signal.SIGINT, signal.default_int_handler)

    def vm_size():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
""")


def child_script(body):
    """The prologue followed by `body` (dedented)."""
    return PROLOGUE + textwrap.dedent(body)


def run_signalled_child(script, args, signal_after=None, timeout=120):
    """Runs `script` in a child interpreter with `args`. Once the child prints "running", waits
    `signal_after` seconds and sends it SIGINT (no signal when None). Returns the child's output lines, its
    stderr and the monotonic time the signal went (None without one); asserts the child exited cleanly."""
    child = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    sent = None
    try:
        assert child.stdout.readline().strip() == "running"
        if signal_after is not None:
            time.sleep(signal_after)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    return out.strip().splitlines(), err, sent
