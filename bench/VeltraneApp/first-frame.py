#!/usr/bin/env python3
"""Times the window's first frame, and the process's peak memory, with a given data folder.

    bench/VeltraneApp/first-frame.py APP DATA [DATA ...] [--runs N] [--settle SECONDS]

Each DATA is a folder used as XDG_DATA_HOME (holding Veltrane/presets.veltrane and whatever else is
to be read at start); "empty" stands for an empty one. The runs go round the folders in turn, so that
a changing load falls on all of them alike. Each run starts APP (build/app/veltrane) on a private
Xvfb with a warm cache folder of its own, --no-intro and --test-state, takes the time from the start
to the first state that counts a frame, lets it run SETTLE seconds more, and reads its peak resident
memory (VmHWM) before ending it. Prints each run and the median per folder.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def free_display():
    for n in range(140, 400):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    sys.exit("no free X display")


def peak_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return float("nan")


def run(app, data, work, display, settle):
    state = os.path.join(work, "state.json")
    if os.path.exists(state):
        os.remove(state)
    env = dict(os.environ, DISPLAY=f":{display}", XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), JACK_DEFAULT_SERVER="veltrane-no-such-server")
    start = time.monotonic()
    process = subprocess.Popen([app, "--no-intro", "--test-state", state], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    first = None
    while time.monotonic() - start < 600 and process.poll() is None:
        try:
            with open(state) as f:
                if json.load(f).get("frames", 0) >= 1:
                    first = time.monotonic() - start
                    break
        except (OSError, ValueError):
            pass
        time.sleep(0.005)
    time.sleep(settle)
    peak = peak_mb(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    return first, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("data", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=1.0)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="veltrane-first-frame-")
    empty = os.path.join(work, "empty-data")
    os.makedirs(empty)
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    try:
        folders = [empty if d == "empty" else os.path.abspath(d) for d in args.data]
        run(args.app, empty, work, display, 0)  # warms the cache folder
        results = {d: [] for d in args.data}
        for i in range(args.runs):
            for name, folder in zip(args.data, folders):
                first, peak = run(args.app, folder, work, display, args.settle)
                results[name].append((first, peak))
                shown = "no frame" if first is None else f"{first:.3f} s"
                print(f"run {i + 1} {name}: first frame {shown}, peak {peak:.0f} MB", flush=True)
        for name, runs in results.items():
            firsts = [r[0] for r in runs if r[0] is not None]
            peaks = [r[1] for r in runs]
            median = f"{statistics.median(firsts):.3f} s" if firsts else "no frame"
            print(f"{name}: median first frame {median}, median peak {statistics.median(peaks):.0f} MB")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
