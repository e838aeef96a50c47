#!/usr/bin/env python3
"""Runs a group of commands alternated over rounds, the order rotated from
round to round, and writes one JSON file per round in hyperfine's export
format for results.py.

  alternate.py DIR ROUNDS WARMUP --cmd NAME PREPARE COMMAND SOURCE [...]

SOURCE says where a run's time comes from: "wall" times the command from
outside; "printed" takes the "wall X s" the command prints itself (for the
programs run under Wine, whose own start-up is not what is measured). A
command that fails stops the benchmark with its output."""

import json
import os
import re
import subprocess
import sys
import time


def run_one(name, prepare, command, source):
    subprocess.run(["bash", "-c", prepare], check=True, stdout=subprocess.DEVNULL)
    start = time.monotonic()
    done = subprocess.run(["bash", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.monotonic() - start
    out = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        sys.exit(f"{name}: exit status {done.returncode}\n{out}")
    if source == "wall":
        return wall
    m = re.search(r"wall ([\d.]+) s", out)
    if not m:
        sys.exit(f"{name}: printed no time\n{out}")
    return float(m.group(1))


def main():
    folder, rounds, warmup = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rest = sys.argv[4:]
    cmds = []
    while rest:
        if rest[0] != "--cmd" or len(rest) < 5:
            sys.exit("usage: alternate.py DIR ROUNDS WARMUP --cmd NAME PREPARE COMMAND SOURCE [...]")
        cmds.append(rest[1:5])
        rest = rest[5:]
    os.makedirs(folder, exist_ok=True)
    for r in range(-warmup, rounds):
        label = "warm-up round" if r < 0 else f"round {r + 1} of {rounds}"
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        print(f"   {label} (load {load})   ", end="\r", file=sys.stderr, flush=True)
        shift = max(r, 0)
        results = []
        for k in range(len(cmds)):
            name, prepare, command, source = cmds[(k + shift) % len(cmds)]
            t = run_one(name, prepare, command, source)
            results.append({"command": name, "times": [t]})
        if r >= 0:
            with open(os.path.join(folder, f"round-{r}.json"), "w") as f:
                json.dump({"results": results}, f)
    print(" " * 70, end="\r", file=sys.stderr)


if __name__ == "__main__":
    main()
