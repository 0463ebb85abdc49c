#!/usr/bin/env python3
"""Turns the reports of bench/http_engine.sh into its table.

    summary.py TIMES_DIR RUNS [SCENARIO...]

TIMES_DIR holds SCENARIO.TOOL.RUN (time -v output), SCENARIO.TOOL.RUN.first (seconds until
the first byte of the file was on the disk, "-" when not seen) and SCENARIO.TOOL.size (bytes
fetched). Prints the medians per scenario and tool, then the goals with the measured ratios
(each against a peer measured in the same run).
"""
import os
import re
import statistics
import sys

TOOLS = ["zemlo-fetch", "aria2c", "curl", "axel"]


def field(text, label):
    return re.search(re.escape(label) + r":\s*(\S+)", text).group(1)


def measure(times, scenario, tool, runs):
    walls, cpus, rss, firsts = [], [], [], []
    for run in range(1, runs + 1):
        base = os.path.join(times, f"{scenario}.{tool}.{run}")
        text = open(base).read()
        clock = [float(p) for p in field(text, "Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")]
        wall = clock[-1] + 60 * clock[-2] + (3600 * clock[-3] if len(clock) > 2 else 0)
        walls.append(wall)
        cpus.append(float(field(text, "User time (seconds)")) + float(field(text, "System time (seconds)")))
        rss.append(int(field(text, "Maximum resident set size (kbytes)")) / 1024)
        if os.path.exists(base + ".first"):
            first = open(base + ".first").read().strip()
            if first != "-":
                firsts.append(float(first))
    size = int(open(os.path.join(times, f"{scenario}.{tool}.size")).read())
    wall = statistics.median(walls)
    return {"wall": wall, "walls": walls, "speed": size / 1048576 / wall,
            "cpu": statistics.median(cpus), "rss": statistics.median(rss),
            "first": statistics.median(firsts) if firsts else None}


def main():
    times, runs = sys.argv[1], int(sys.argv[2])
    scenarios = sys.argv[3:] or ["1", "2", "3"]
    rows = {(s, t): measure(times, s, t, runs) for s in scenarios for t in TOOLS}
    print("| scenario | tool | wall s (median) | wall s (runs) | first byte s | MiB/s | CPU s (user+sys) | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for (scenario, tool), m in rows.items():
        first = "-" if m["first"] is None else f"{m['first']:.2f}"
        each = " ".join(f"{w:.2f}" for w in m["walls"])
        print(f"| {scenario} | {tool} | {m['wall']:.2f} | {each} | {first} | {m['speed']:.0f} "
              f"| {m['cpu']:.2f} | {m['rss']:.1f} |")

    def ratio(s, a, b):
        return rows[(s, a)]["speed"] / rows[(s, b)]["speed"]

    checks = []
    if "1" in scenarios:
        z1, a1 = rows[("1", "zemlo-fetch")], rows[("1", "aria2c")]
        checks += [
            ("scenario 1: throughput at least 1.5x aria2c", ratio("1", "zemlo-fetch", "aria2c"), 1.5),
            ("scenario 1: throughput at least 0.8x curl", ratio("1", "zemlo-fetch", "curl"), 0.8),
            ("scenario 1: CPU at most aria2c's (aria2c / zemlo-fetch)", a1["cpu"] / max(z1["cpu"], 1e-9), 1.0),
            ("scenario 1: peak RSS under 64 MiB (64 / RSS)", 64 / z1["rss"], 1.0),
        ]
    if "2" in scenarios:
        z2 = rows[("2", "zemlo-fetch")]
        checks += [
            ("scenario 2: throughput at least aria2c's", ratio("2", "zemlo-fetch", "aria2c"), 1.0),
            ("scenario 2: throughput at least 4.5x curl", ratio("2", "zemlo-fetch", "curl"), 4.5),
            ("scenario 2: peak RSS under 64 MiB (64 / RSS)", 64 / z2["rss"], 1.0),
        ]
    if "3" in scenarios:
        z3, a3 = rows[("3", "zemlo-fetch")], rows[("3", "aria2c")]
        checks += [
            ("scenario 3: wall time at most aria2c's (aria2c / zemlo-fetch)", a3["wall"] / z3["wall"], 1.0),
        ]
    print()
    print("| goal | measured | met |")
    print("|---|---|---|")
    for name, value, goal in checks:
        print(f"| {name} | {value:.2f} | {'yes' if value >= goal else 'no'} |")


if __name__ == "__main__":
    main()
