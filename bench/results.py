#!/usr/bin/env python3
"""Prints one benchmark group from hyperfine's JSON exports (one file per
round): median, spread and throughput of each command, ending with the
ratio to our own command, then the group's targets. Appends what it prints
to a TSV file for the summary table."""

import argparse
import glob
import json
import statistics
import sys


def load(folder):
    times = {}
    order = []
    for path in sorted(glob.glob(folder + "/round-*.json")):
        with open(path) as f:
            for r in json.load(f)["results"]:
                name = r["command"]
                if name not in times:
                    times[name] = []
                    order.append(name)
                times[name].extend(r["times"])
    return order, times


def human_rate(value, unit):
    for scale, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k"), (1, "")):
        if value >= scale:
            return f"{value / scale:.2f} {prefix}{unit}"
    return f"{value:.2f} {unit}"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("folder")
    p.add_argument("--title", required=True)
    p.add_argument("--stage", required=True)
    p.add_argument("--set", required=True)
    p.add_argument("--bytes", type=int, required=True)
    p.add_argument("--files", type=int, required=True)
    p.add_argument("--ours", required=True, help="the command the others are compared with")
    p.add_argument("--limit", type=float, help="seconds the CPU limit allows")
    # A B[|B2..] X: speed of A over the fastest of B at least X.
    p.add_argument("--speed-target", nargs=3, action="append", default=[])
    # A B X: time of A over time of B at most X.
    p.add_argument("--time-target", nargs=3, action="append", default=[])
    # A B: show time(A) - time(B) as a cost.
    p.add_argument("--difference", nargs=3, action="append", default=[], metavar=("LABEL", "A", "B"))
    # LABEL SECONDS: a time no command measured (the link's rate alone), to
    # be named in the targets like a command.
    p.add_argument("--reference", nargs=2, action="append", default=[], metavar=("LABEL", "SECONDS"))
    p.add_argument("--tsv", required=True)
    a = p.parse_args()

    order, times = load(a.folder)
    med = {n: statistics.median(t) for n, t in times.items()}
    if a.limit:
        med["CPU limit"] = a.limit
    ours = med[a.ours]
    out = []
    width = max(len(n) for n in order + ["CPU limit"])
    print(f"\n{a.title}")
    for name in order:
        t = times[name]
        m = med[name]
        spread = f"{min(t):.3f}–{max(t):.3f}"
        line = (f"  {name:<{width}}  median {m:8.3f} s  [{spread} s, n={len(t)}]  "
                f"{human_rate(a.bytes / m, 'B/s'):>11}  {human_rate(a.files / m, 'files/s'):>14}  ")
        if name == a.ours:
            if a.limit:
                line += f"ours/CPU limit {a.limit / m:.2f}"
            else:
                line += "ours/ours 1.00"
        else:
            line += f"ours/this {m / ours:.2f}"
        print(line)
        out.append([a.stage, a.set, "time", name, f"{m:.3f}", f"{min(t):.3f}", f"{max(t):.3f}", str(len(t))])
    if a.limit:
        print(f"  {'CPU limit':<{width}}  median {a.limit:8.3f} s  (cores × single-stream MD5 speed)"
              f"{'':14}{human_rate(a.bytes / a.limit, 'B/s'):>11}  ours/CPU limit {a.limit / ours:.2f}")
    for label, seconds in a.reference:
        med[label] = float(seconds)
        print(f"  {label}: {float(seconds):.3f} s")
        out.append([a.stage, a.set, "reference", label, f"{float(seconds):.3f}", "", "", ""])

    for left, rights, goal in a.speed_target:
        names = rights.split("|")
        best = min(names, key=lambda n: med[n])
        value = med[best] / med[left]
        met = value >= float(goal)
        label = f"speed {left} / {best}"
        print(f"  target: {label} = {value:.2f} (want ≥ {goal}): {'met' if met else 'MISSED'}")
        out.append([a.stage, a.set, "target", label, f"{value:.2f}", ">=" + goal, "met" if met else "missed", ""])
    for left, right, goal in a.time_target:
        value = med[left] / med[right]
        met = value <= float(goal)
        label = f"time {left} / {right}"
        print(f"  target: {label} = {value:.2f} (want ≤ {goal}): {'met' if met else 'MISSED'}")
        out.append([a.stage, a.set, "target", label, f"{value:.2f}", "<=" + goal, "met" if met else "missed", ""])
    for label, left, right in a.difference:
        d = med[left] - med[right]
        print(f"  {label}: {d:.3f} s ({left} − {right}), {100 * d / med[left]:.0f}% of {left}")
        out.append([a.stage, a.set, "difference", label, f"{d:.3f}", "", "", ""])

    with open(a.tsv, "a") as f:
        for row in out:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    sys.exit(main())
