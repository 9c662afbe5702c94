#!/usr/bin/env python3
"""Start-up time of the app against WebKitGTK's MiniBrowser on the same display.

Launches out/norva with a small Markdown document (its own data folders, no automation) and
measures the time from the launch to a shown window whose title holds the document's name;
then launches MiniBrowser loading a small HTML page whose title is the same name, and measures
the same. The two alternate, one warm-up launch of each first (not counted), then --pairs
pairs. Each launch's processes are ended before the next one.

  startup_ms                       median launch-to-titled-window time of the app
  minibrowser_ms                   the same for MiniBrowser
  startup_ratio_vs_minibrowser     median of the pairs' ratios (goal <= 1.2)

Usage: bench/startup.py [--pairs N]   (needs a display and xdotool; xvfb-run without one)
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "out", "norva")
MINIBROWSER_PATHS = [
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/libexec/webkit2gtk-4.1/MiniBrowser",
]
NAME = "startup-probe.md"
LIMIT_S = 60


def titled_window_shown(name):
    """True once a mapped window's title holds `name`."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name.replace(".", "\\.")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def timed_launch(command, env):
    """Milliseconds from the launch of `command` to its titled window; its processes are ended."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        while not titled_window_shown(NAME):
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended with {process.returncode} before its window showed")
            if time.perf_counter() - start > LIMIT_S:
                raise RuntimeError(f"{command[0]}: no titled window after {LIMIT_S} s")
            time.sleep(0.005)
        return (time.perf_counter() - start) * 1000
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.wait()
        # Let the window go away before the next launch looks for one.
        deadline = time.perf_counter() + 10
        while titled_window_shown(NAME) and time.perf_counter() < deadline:
            time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    options = parser.parse_args()
    if not os.path.exists(BINARY):
        sys.exit("build first: make build")
    minibrowser = next((p for p in MINIBROWSER_PATHS if os.path.exists(p)), None)
    if minibrowser is None:
        sys.exit("MiniBrowser not found (it comes with the WebKitGTK runtime package)")
    print(f"load_average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    work = tempfile.mkdtemp(prefix="norva-bench-startup-")
    try:
        doc = os.path.join(work, NAME)
        with open(doc, "w", encoding="utf-8") as f:
            f.write("# Start-up\n\nA small document, opened at start.\n")
        page = os.path.join(work, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(f"<!doctype html><html><head><meta charset='utf-8'><title>{NAME}</title></head>"
                    "<body><h1>Start-up</h1><p>A small page, opened at start.</p></body></html>")

        def ours():
            # A fresh data folder each time: nothing kept from an earlier launch.
            data = tempfile.mkdtemp(dir=work)
            runtime = os.path.join(data, "run")
            os.makedirs(runtime, mode=0o700)
            env = dict(os.environ, NORVA_DATA_DIR=data, NORVA_CACHE_DIR=os.path.join(data, ".cache"), XDG_RUNTIME_DIR=runtime)
            return timed_launch([BINARY, doc], env)

        def reference():
            data = tempfile.mkdtemp(dir=work)
            env = dict(os.environ, HOME=data, XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(data, ".cache"))
            return timed_launch([minibrowser, "file://" + page], env)

        ours()
        reference()
        app_ms, mini_ms = [], []
        for _ in range(options.pairs):
            app_ms.append(ours())
            mini_ms.append(reference())
        ratios = [a / m for a, m in zip(app_ms, mini_ms)]
        print(f"pairs: {options.pairs}  startup_ms: {[round(x) for x in app_ms]}  minibrowser_ms: {[round(x) for x in mini_ms]}")
        print(f"startup_ms: {statistics.median(app_ms):.0f}")
        print(f"minibrowser_ms: {statistics.median(mini_ms):.0f}")
        print(f"startup_ratio_vs_minibrowser: {statistics.median(ratios):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load_average_after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
