#!/usr/bin/env python3
"""Where the build time goes.

    build_times.py report BUILD_DIR [--top N]
        Prints every step of the last build in BUILD_DIR, slowest first, and the totals.
    build_times.py run -- COMMAND...
        Runs COMMAND and prints the CPU time (user + system) of it and of everything it started.
    build_times.py record LOG -- COMMAND...
        The launcher the build puts before every compile and link step (CMake option
        PELMANOR_STEP_TIMES, on in scripts/test.sh): runs the step and appends its CPU time to LOG.

What the figures mean. Ninja's log (.ninja_log) holds the start and end of each step on the wall clock.
Under parallel load that is not CPU time: a step that waits for a core counts its waiting too, so the
sum of these wall times is an upper bound of the CPU the build used (and exact on an idle machine only).
The true CPU time of each step (user + system of the compiler or linker and every process it starts,
taken with wait4) comes from the launcher's log, step_times.log in the build folder; where it exists,
`report` sorts by it and totals it. Steps that ran outside the launcher (CMake's own custom commands)
show their wall time only.
"""
import os
import sys
import time


def spawn(cmd):
    """Runs cmd; returns its exit code, its CPU seconds (user + system, with all it waited for) and wall."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(cmd[0], cmd)
        except OSError as e:
            print(f"build_times: cannot run {cmd[0]}: {e}", file=sys.stderr)
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_utime + usage.ru_stime, time.monotonic() - start


def record(log, cmd):
    if not cmd:
        print("build_times record: no command given", file=sys.stderr)
        return 2
    code, cpu, wall = spawn(cmd)
    # The step's output: what follows -o, or the archive an `ar` step writes.
    out = next((a for a in cmd if a.endswith(".a")), "?")
    for i, arg in enumerate(cmd):
        if arg == "-o" and i + 1 < len(cmd):
            out = cmd[i + 1]
    line = f"{cpu:.3f}\t{wall:.3f}\t{out}\n"
    # One short append per step: atomic with O_APPEND, so parallel steps never interleave.
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)
    return code


def read_ninja_log(path):
    """Wall seconds per output of the latest build recorded in .ninja_log."""
    steps = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 4:
                continue
            start, end, out = int(parts[0]), int(parts[1]), parts[3]
            # Ninja appends; a later build of the same output restarts its clock at 0.
            steps[out] = (end - start) / 1000.0
    return steps


def read_cpu_log(path):
    cpu = {}
    if not os.path.exists(path):
        return cpu
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3:
                cpu[parts[2]] = float(parts[0])  # the latest run of a step wins
    return cpu


def report(build_dir, top):
    ninja_log = os.path.join(build_dir, ".ninja_log")
    if not os.path.exists(ninja_log):
        print(f"build_times: no {ninja_log} (not a Ninja build folder?)", file=sys.stderr)
        return 2
    wall = read_ninja_log(ninja_log)
    cpu = read_cpu_log(os.path.join(build_dir, "step_times.log"))
    rows = []
    for out, w in wall.items():
        c = cpu.get(out)
        if c is None:
            c = cpu.get(os.path.join(build_dir, out))
        rows.append((c, w, out))
    have_cpu = any(c is not None for c, _, _ in rows)
    rows.sort(key=lambda r: (r[0] if r[0] is not None else -1, r[1]), reverse=True)
    shown = rows if top <= 0 else rows[:top]
    print(f"{'cpu s':>8} {'wall s':>8}  step")
    for c, w, out in shown:
        print(f"{'-' if c is None else f'{c:.1f}':>8} {w:8.1f}  {out}")
    if top > 0 and len(rows) > top:
        print(f"... {len(rows) - top} more steps")
    wall_total = sum(w for _, w, _ in rows)
    print(f"steps: {len(rows)}")
    print(f"sum of per-step wall times (upper bound of CPU): {wall_total:.0f} s = {wall_total / 60:.1f} min")
    if have_cpu:
        cpu_total = sum(c for c, _, _ in rows if c is not None)
        print(f"CPU time of the steps (user + system): {cpu_total:.0f} s = {cpu_total / 60:.1f} min")
    else:
        print("no step_times.log: configure with -DPELMANOR_STEP_TIMES=ON for CPU time per step")
    return 0


def run(cmd):
    code, cpu, wall = spawn(cmd)
    print(f"cpu: {cpu:.0f} s = {cpu / 60:.1f} min, wall: {wall:.0f} s ({' '.join(cmd)})", file=sys.stderr)
    return code


def main(argv):
    if len(argv) >= 2 and argv[1] == "record" and len(argv) >= 4 and argv[3] == "--":
        return record(argv[2], argv[4:])
    if len(argv) >= 3 and argv[1] == "run" and argv[2] == "--":
        return run(argv[3:])
    if len(argv) >= 3 and argv[1] == "report":
        top = 0
        if len(argv) >= 5 and argv[3] == "--top":
            top = int(argv[4])
        return report(argv[2], top)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
