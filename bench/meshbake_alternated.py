#!/usr/bin/env python3
"""Times meshbake against `assimp export` to .assbin with the two run in turn (one conversion
of each per round), so that neither runs on the caches and freed pages the other left warm.

Prints, for each program, the best and the median wall time, user and system time of the
median run, and the largest resident size; then the ratio of the medians (and of the bests).
With --warm, each program also runs ROUNDS times back to back, for the cold/warm comparison.
Usage: meshbake_alternated.py MESHBAKE INPUT.x [--rounds N] [--warm]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd, cwd):
    start = time.perf_counter()
    with open(os.devnull, "rb") as null_in, open(os.devnull, "wb") as null_out:
        p = subprocess.Popen(cmd, cwd=cwd, stdin=null_in, stdout=null_out, stderr=null_out)
        _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %s (status %d)" % (" ".join(cmd), status))
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


def report(name, runs):
    walls = sorted(r[0] for r in runs)
    median = statistics.median(walls)
    mid = sorted(runs)[len(runs) // 2]
    print("%-22s best %.4f s  median %.4f s  (user %.3f, sys %.3f)  max RSS %d KB"
          % (name, walls[0], median, mid[1], mid[2], max(r[3] for r in runs)))
    return walls[0], median


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("meshbake")
    parser.add_argument("input")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--warm", action="store_true")
    args = parser.parse_args()
    meshbake = os.path.abspath(args.meshbake)
    work = tempfile.mkdtemp()
    try:
        shutil.copy(args.input, os.path.join(work, "model.x"))
        mb_cmd = [meshbake, "model.x"]
        as_cmd = ["assimp", "export", "model.x", "model.assbin"]
        mb, asb = [], []
        for _ in range(args.rounds):
            mb.append(run(mb_cmd, work))
            asb.append(run(as_cmd, work))
        mb_best, mb_median = report("meshbake (alternated)", mb)
        as_best, as_median = report("assimp (alternated)", asb)
        print("ratio assimp/meshbake: median %.2f, best %.2f" % (as_median / mb_median, as_best / mb_best))
        if args.warm:
            warm = [run(mb_cmd, work) for _ in range(args.rounds)]
            _, warm_median = report("meshbake (warm)", warm)
            print("alternated/warm median: %.2f" % (mb_median / warm_median))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
