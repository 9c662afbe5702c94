#!/usr/bin/env python3
"""Start-up time of the app against WebKitGTK's MiniBrowser on the same display.

Launches out/norva with a small Markdown document (its own data folders, no automation) and
measures the time from the launch to a shown window whose title holds the document's name;
then launches MiniBrowser loading a small HTML page whose title is the same name, and measures
the same. The two alternate, one warm-up launch of each first (not counted), then --pairs
pairs. Each launch's processes are ended before the next one.

  startup_ms                       median launch-to-titled-window time of the app
  minibrowser_ms                   the same for MiniBrowser
  startup_ratio_vs_minibrowser     median of the pairs' ratios (goal <= 1.1)

Then the same alternation with a 1 MB document (headings, paragraphs, code, tables; maths
below the first screen): the launch to its first screen painted, against MiniBrowser loading
a small page that fills its window to that page painted. Painted is read from the window's pixels: a band across
the middle of the window is the same as in the settled window (taken once per program after
its warm-up launch, a few seconds after the window showed), polled with xwd.

  startup_with_document_ms             median launch-to-first-screen time of the app
  minibrowser_painted_ms               median launch-to-painted-page time of MiniBrowser
  startup_with_document_ratio          median of the pairs' ratios (goal <= 1.3)

A launch that ends or shows nothing within the limit is tried again (up to three times in
all); a figure whose launches keep failing is reported as not_measured_NAME and the rest go on.

Usage: bench/startup.py [--pairs N]   (needs xdotool; starts its own Xvfb when there is no display)
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import struct
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from own_folders import own_folders  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "out", "norva")
MINIBROWSER_PATHS = [
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    "/usr/libexec/webkit2gtk-4.1/MiniBrowser",
]
NAME = "startup-probe.md"
LIMIT_S = 60
TRIES = 3
# The settled window is taken this long after it showed.
SETTLE_S = 6


def titled_window_shown(name):
    """True once a mapped window's title holds `name`."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name.replace(".", "\\.")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def window_ids(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name.replace(".", "\\.")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.stdout.split() if found.returncode == 0 else []


def window_band(window):
    """The pixel rows of a band across the middle of a window (the middle half of its width,
    from 30 % to 70 % of its height) as a list of bytes, or None when it cannot be read."""
    shot = subprocess.run(["xwd", "-silent", "-id", window], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = shot.stdout
    if shot.returncode != 0 or len(data) < 100:
        return None
    header = struct.unpack(">25I", data[:100])
    size, width, height, bits, line, colours = header[0], header[4], header[5], header[11], header[12], header[19]
    if bits != 32:
        return None
    start = size + colours * 12
    if len(data) < start + height * line:
        return None
    x0, x1 = width // 4 * 4, width * 3 // 4 * 4
    return [data[start + y * line + x0:start + y * line + x1] for y in range(height * 3 // 10, height * 7 // 10)]


def same_band(band, settled):
    """True when at least 98 % of the rows are those of the settled band."""
    if band is None or settled is None or len(band) != len(settled):
        return False
    return sum(a == b for a, b in zip(band, settled)) >= 0.98 * len(settled)


def timed_launch(command, env, ready=None, settle=False):
    """Milliseconds from the launch of `command` to its titled window and, with `ready` (a
    test of the band), to the window's band passing it; with `settle`, answers the settled
    band instead. Its processes are ended."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        while True:
            windows = window_ids(NAME)
            if windows and (ready is None or any(ready(window_band(w)) for w in windows)):
                break
            if process.poll() is not None:
                raise RuntimeError(f"{os.path.basename(command[0])} ended with {process.returncode} before its window showed")
            if time.perf_counter() - start > LIMIT_S:
                raise RuntimeError(f"{os.path.basename(command[0])}: no {'painted' if ready else 'titled'} window after {LIMIT_S} s")
            time.sleep(0.005)
        ms = (time.perf_counter() - start) * 1000
        if settle:
            time.sleep(SETTLE_S)
            return window_band(window_ids(NAME)[0])
        return ms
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


def tried(launch):
    """`launch()` tried up to TRIES times while it fails to start; the last failure is raised."""
    for attempt in range(TRIES):
        try:
            return launch()
        except RuntimeError as error:
            print(f"launch_failed: {error}" + ("; trying again" if attempt + 1 < TRIES else ""), flush=True)
            if attempt + 1 == TRIES:
                raise


def alternate(name, ours, reference, pairs, labels):
    """Runs `pairs` alternating pairs after one warm-up of each and prints the medians and
    the median of the pairs' ratios as `name`; a pair whose launch keeps failing is reported
    as not measured."""
    try:
        tried(ours)
        tried(reference)
        app_ms, ref_ms = [], []
        for _ in range(pairs):
            a = tried(ours)
            r = tried(reference)
            app_ms.append(a)
            ref_ms.append(r)
    except RuntimeError as error:
        print(f"not_measured_{name}: {error}")
        return
    ratios = [a / m for a, m in zip(app_ms, ref_ms)]
    print(f"pairs: {pairs}  {labels[0]}: {[round(x) for x in app_ms]}  {labels[1]}: {[round(x) for x in ref_ms]}")
    print(f"{labels[0]}: {statistics.median(app_ms):.0f}")
    print(f"{labels[1]}: {statistics.median(ref_ms):.0f}")
    print(f"{name}: {statistics.median(ratios):.2f}")


def large_document(target_bytes):
    """About `target_bytes` of Markdown: headings, paragraphs, code and tables, with maths
    (typeset as it comes near the screen) only below the first screen."""
    parts = ["# Start-up with a document\n\n"]
    size, i = len(parts[0]), 0
    while size < target_bytes:
        maths = f"Inline maths $a_{{{i}}} = \\frac{{x}}{{y+{i}}}$ in paragraph {i}.\n\n" if i >= 20 else ""
        text = (f"## Section {i}\n\nParagraph {i} has *emphasis*, **strong text**, `inline code` and a "
                f"[link](https://example.org/{i}). 中文段落用于测试混排的文字。\n\n{maths}"
                "| Name | Value |\n|---|---:|\n" + "".join(f"| row {r} | {i * r} |\n" for r in range(4)) +
                f"\n```python\ndef f_{i}(x):\n    return x * {i}\n```\n\n- item one of {i}\n- item two\n\n")
        parts.append(text)
        size += len(text.encode("utf-8"))
        i += 1
    return "".join(parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        # A server that never resets: by default it starts over each time its last client has
        # gone, and a launch right after the previous one ended could then not open the display.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset", sys.executable,
                               os.path.abspath(__file__), *sys.argv[1:]])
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

        # A page that fills the window, for the painted reference.
        full_page = os.path.join(work, "full.html")
        with open(full_page, "w", encoding="utf-8") as f:
            f.write(f"<!doctype html><html><head><meta charset='utf-8'><title>{NAME}</title></head><body><h1>Start-up</h1>"
                    + "".join(f"<p>Paragraph {i} of a small page, opened at start.</p>" for i in range(60)) + "</body></html>")
        big_folder = os.path.join(work, "large")
        os.makedirs(big_folder)
        big_doc = os.path.join(big_folder, NAME)
        with open(big_doc, "w", encoding="utf-8") as f:
            f.write(large_document(1024 * 1024))

        def ours(path=doc, **how):
            # A fresh data folder each time: nothing kept from an earlier launch.
            data = tempfile.mkdtemp(dir=work)
            runtime = os.path.join(data, "run")
            os.makedirs(runtime, mode=0o700)
            env = dict(os.environ, **own_folders(os.path.join(data, "xdg")), NORVA_DATA_DIR=data,
                       NORVA_CACHE_DIR=os.path.join(data, ".cache"), XDG_RUNTIME_DIR=runtime)
            return timed_launch([BINARY, path], env, **how)

        def reference(url=page, **how):
            data = tempfile.mkdtemp(dir=work)
            env = dict(os.environ, **own_folders(os.path.join(data, "xdg")), HOME=data)
            return timed_launch([minibrowser, "file://" + url], env, **how)

        alternate("startup_ratio_vs_minibrowser", ours, reference, options.pairs, ("startup_ms", "minibrowser_ms"))

        # Each program's settled band, then launches until the band is that.
        try:
            ours_band = tried(lambda: ours(big_doc, settle=True))
            mini_band = tried(lambda: reference(full_page, settle=True))
        except RuntimeError as error:
            print(f"not_measured_startup_with_document_ratio: {error}")
        else:
            alternate("startup_with_document_ratio",
                      lambda: ours(big_doc, ready=lambda band: same_band(band, ours_band)),
                      lambda: reference(full_page, ready=lambda band: same_band(band, mini_band)),
                      options.pairs, ("startup_with_document_ms", "minibrowser_painted_ms"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load_average_after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
