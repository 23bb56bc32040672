"""What the tests that run a statement in a child interpreter share: the child's script prologue (its
imports and `vm_size`, the address space it uses now, for setting RLIMIT_AS a little above it)."""

import textwrap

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
