#!/usr/bin/env python3
"""Times vexo from process start to the main screen's first frame.

Starts vexo RUNS times (after WARMUP runs that are not counted) with VEXO_REPORT_FIRST_FRAME
set, reads the monotonic clock just before each start, and takes the clock reading of the
line vexo prints when its first frame is drawn. The process is then ended with SIGTERM. All
runs share one temporary home, so the first warm-up run makes the app's folders and the
counted runs are ordinary later starts. Prints min, median and max in milliseconds.

With --floor, a bare window started the same way (bench/startup/BareWindow.cpp, which prints
the same line) is timed in turns with vexo, and the ratio of the two medians is printed.
"""

import argparse
import os
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PREFIX = "vexo: first frame "


def run_once(command, environment, timeout):
    start = time.monotonic()
    process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    selector = selectors.DefaultSelector()
    selector.register(process.stderr, selectors.EVENT_READ)
    report = None
    try:
        while report is None:
            remaining = start + timeout - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                raise RuntimeError("no first frame within %g s" % timeout)
            line = process.stderr.readline()
            if not line:
                raise RuntimeError("vexo ended before its first frame (exit %s)" % process.wait())
            if line.startswith(PREFIX):
                report = line[len(PREFIX):].split()
    finally:
        selector.close()
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        process.stderr.close()
    backend, at, showing = report[0], float(report[1]), report[2]
    return (at - start) * 1000, backend, showing


def report(label, times):
    print("%-8s start to first frame: median %.1f ms (min %.1f, max %.1f, %d runs)"
          % (label, statistics.median(times), min(times), max(times), len(times)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vexo", required=True, help="the vexo program")
    parser.add_argument("--floor", help="a bare window started the same way, timed in turns with vexo")
    parser.add_argument("--headless", action="store_true", help="run with --headless")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=30, help="seconds one run may take to its first frame")
    parser.add_argument("--expect", default="NavigationController/ViewController", help="what the first frame must show")
    arguments = parser.parse_args()

    # The floor and vexo take turns, so a machine that gets busier meets both alike.
    programs = [("vexo", [arguments.vexo] + (["--headless"] if arguments.headless else []), arguments.expect)]
    if arguments.floor:
        programs.insert(0, ("floor", [arguments.floor], "BareWindow"))
    home = tempfile.mkdtemp(prefix="vexo-startup-")
    environment = dict(os.environ)
    environment.update({
        "VEXO_REPORT_FIRST_FRAME": "1",
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
    })
    times = {name: [] for name, _, _ in programs}
    backend = None
    try:
        for index in range(arguments.warmup + arguments.runs):
            for name, command, expected in programs:
                milliseconds, backend, showing = run_once(command, environment, arguments.timeout)
                if showing != expected:
                    sys.exit("the first frame of %s showed %s, not %s" % (name, showing, expected))
                if index >= arguments.warmup:
                    times[name].append(milliseconds)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    report(backend, times["vexo"])
    if arguments.floor:
        report("floor", times["floor"])
        print("window / floor: %.2f (medians; target 1.25 or less)"
              % (statistics.median(times["vexo"]) / statistics.median(times["floor"])))


if __name__ == "__main__":
    main()
