#!/usr/bin/env python3
"""Prints what each command of a group fetched from nginx, per run: body
bytes, requests, and requests with a Range header, with the ratio of its
bytes to a reference command's; then the group's byte targets. Appends what
it prints to a TSV file for the summary table.

  request_bytes.py LOG --title TITLE --stage STAGE --set SET --tsv FILE
      --cmd TAG NAME RUNS [--cmd ...] --reference TAG [--target TAG X ...]

The access log's lines are "URI<TAB>STATUS<TAB>BODY_BYTES<TAB>RANGE"; every
URI a command asks for starts with /t/TAG/, so that one log tells the
commands apart. RUNS is how many times the command ran while the log was
written."""

import argparse
import sys


def count(log):
    per_tag = {}
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4 or not parts[0].startswith("/t/"):
                continue
            tag = parts[0].split("/")[2]
            c = per_tag.setdefault(tag, {"bytes": 0, "requests": 0, "ranges": 0, "errors": 0})
            c["bytes"] += int(parts[2]) if parts[2].isdigit() else 0
            c["requests"] += 1
            c["ranges"] += parts[3] not in ('"-"', '""', "-", "")
            c["errors"] += not parts[1].startswith("2")
    return per_tag


def mib(n):
    return f"{n / 1048576:.1f} MiB"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("log")
    p.add_argument("--title", required=True)
    p.add_argument("--stage", required=True)
    p.add_argument("--set", required=True)
    p.add_argument("--tsv", required=True)
    p.add_argument("--cmd", nargs=3, action="append", required=True, metavar=("TAG", "NAME", "RUNS"))
    p.add_argument("--reference", required=True)
    p.add_argument("--target", nargs=2, action="append", default=[], metavar=("TAG", "X"))
    a = p.parse_args()

    per_tag = count(a.log)
    names = {tag: name for tag, name, _ in a.cmd}
    per_run = {}
    for tag, name, runs in a.cmd:
        c = per_tag.get(tag, {"bytes": 0, "requests": 0, "ranges": 0, "errors": 0})
        n = max(int(runs), 1)
        per_run[tag] = {k: v / n for k, v in c.items()}
    ref = per_run[a.reference]["bytes"]
    width = max(len(n) for n in names.values())
    out = []
    print(f"\n{a.title}")
    for tag, name, _ in a.cmd:
        c = per_run[tag]
        ratio = f"this/{names[a.reference]} {c['bytes'] / ref:.2f}" if ref else ""
        errors = f", {c['errors']:.0f} not 2xx" if c["errors"] else ""
        print(f"  {name:<{width}}  {mib(c['bytes']):>11} in {c['requests']:7.0f} requests "
              f"({c['ranges']:.0f} with a Range{errors})  {ratio}")
        out.append([a.stage, a.set, "bytes", name, f"{c['bytes']:.0f}", f"{c['requests']:.0f}",
                    f"{c['ranges']:.0f}", ""])
    for tag, goal in a.target:
        value = per_run[tag]["bytes"] / ref if ref else float("inf")
        met = value <= float(goal)
        label = f"bytes {names[tag]} / {names[a.reference]}"
        print(f"  target: {label} = {value:.2f} (want ≤ {goal}): {'met' if met else 'MISSED'}")
        out.append([a.stage, a.set, "target", label, f"{value:.2f}", "<=" + goal, "met" if met else "missed", ""])
    with open(a.tsv, "a") as f:
        for row in out:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    sys.exit(main())
