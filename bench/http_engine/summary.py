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
    scenarios = sys.argv[3:] or ["1", "2", "3", "4", "5"]
    rows = {(s, t): measure(times, s, t, runs) for s in scenarios for t in TOOLS
            if os.path.exists(os.path.join(times, f"{s}.{t}.size"))}
    print("| scenario | tool | wall s (median) | wall s (runs) | first byte s | MiB/s | CPU s (user+sys) | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for (scenario, tool), m in rows.items():
        first = "-" if m["first"] is None else f"{m['first']:.2f}"
        each = " ".join(f"{w:.2f}" for w in m["walls"])
        print(f"| {scenario} | {tool} | {m['wall']:.2f} | {each} | {first} | {m['speed']:.0f} "
              f"| {m['cpu']:.2f} | {m['rss']:.1f} |")

    def ratio(s, a, b):
        return rows[(s, a)]["speed"] / rows[(s, b)]["speed"]

    # Every scenario against the peers: wall time and CPU time of zemlo-fetch over theirs.
    print()
    print("| scenario | wall / aria2c | wall / curl | wall / axel | CPU / aria2c | CPU / curl |")
    print("|---|---|---|---|---|---|")
    for scenario in scenarios:
        z = rows[(scenario, "zemlo-fetch")]
        def over(tool, key):
            peer = rows.get((scenario, tool))
            return "-" if peer is None else f"{z[key] / max(peer[key], 1e-9):.2f}"
        cells = [over(t, "wall") for t in ("aria2c", "curl", "axel")]
        cells += [over(t, "cpu") for t in ("aria2c", "curl")]
        print(f"| {scenario} | " + " | ".join(cells) + " |")

    # (goal, measured, bound, "min": measured at least bound / "max": at most bound)
    checks = []
    if "1" in scenarios:
        z1, a1 = rows[("1", "zemlo-fetch")], rows[("1", "aria2c")]
        checks += [
            ("scenario 1: throughput / aria2c's", ratio("1", "zemlo-fetch", "aria2c"), 1.9, "min"),
            ("scenario 1: throughput / curl's", ratio("1", "zemlo-fetch", "curl"), 1.4, "min"),
            ("scenario 1: CPU / aria2c's", z1["cpu"] / max(a1["cpu"], 1e-9), 1.0, "max"),
            ("scenario 1: peak RSS MiB", z1["rss"], 64, "max"),
        ]
    if "2" in scenarios:
        checks += [
            ("scenario 2: throughput / curl's", ratio("2", "zemlo-fetch", "curl"), 4.5, "min"),
            ("scenario 2: peak RSS MiB", rows[("2", "zemlo-fetch")]["rss"], 64, "max"),
        ]
    for scenario in ("2", "3", "4"):
        if scenario in scenarios:
            z, a = rows[(scenario, "zemlo-fetch")], rows[(scenario, "aria2c")]
            checks.append((f"scenario {scenario}: wall time / aria2c's", z["wall"] / a["wall"],
                           0.85, "max"))
    if "5" in scenarios:
        z5, a5 = rows[("5", "zemlo-fetch")], rows[("5", "aria2c")]
        checks += [
            ("scenario 5: throughput / aria2c's", ratio("5", "zemlo-fetch", "aria2c"), 1.0, "min"),
            ("scenario 5: CPU / aria2c's", z5["cpu"] / max(a5["cpu"], 1e-9), 1.0, "max"),
        ]
    print()
    print("| goal | measured | bound | met |")
    print("|---|---|---|---|")
    for name, value, bound, kind in checks:
        met = value >= bound if kind == "min" else value <= bound
        sign = ">=" if kind == "min" else "<="
        print(f"| {name} | {value:.2f} | {sign} {bound} | {'yes' if met else 'no'} |")


if __name__ == "__main__":
    main()
