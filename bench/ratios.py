#!/usr/bin/env python3
"""Prints the synthesis benchmark next to its FFTW floor.

Usage: bench_synthesis --benchmark_format=json --benchmark_out=out.json
       python3 bench/ratios.py out.json
"""
import json
import sys

GRIDS = ["48x48x48", "80x80x80", "96x96x96", "250x400x36"]
WORK = {"0": "whole grid in memory", "1": "standard work area"}


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = {}
    for r in runs:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
            continue
        name = r.get("run_name", r["name"])
        times[name] = r["real_time"]  # milliseconds
    print(f"{'grid':12} {'FFTW ms':>9} {'transform ms':>13} {'ratio':>6}")
    for i, grid in enumerate(GRIDS):
        floor = times.get(f"BM_FftwFloor/{i}")
        own = times.get(f"BM_QuoranTransform/{i}")
        if floor and own:
            print(f"{grid:12} {floor:9.2f} {own:13.2f} {own / floor:6.2f}")
    print()
    print(f"{'grid':12} {'reflections':>11} {'work area':22} {'synthesis ms':>13} {'x floor':>8}")
    for name, t in sorted(times.items()):
        if not name.startswith("BM_Synthesis/"):
            continue
        _, grid, refl, work = name.split("/")
        floor = times.get(f"BM_FftwFloor/{grid}")
        print(f"{GRIDS[int(grid)]:12} {refl:>11} {WORK[work]:22} {t:13.1f} {t / floor:8.1f}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench-synthesis.json")
