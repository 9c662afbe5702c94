#!/usr/bin/env python3
"""Memory kept after closing tabs, end to end through the real app.

Generates 30 documents of about 40 KB each (headings, tables, code, maths, CJK text), starts
out/norva with --automation under WebKitWebDriver and runs three rounds: open the 30 documents
one after another (each rendered before the next), then close every tab. After each round the
page settles for a few seconds and the web process's resident size (VmRSS) is read (the median
of three readings a second apart). Prints:

  web_rss_start_mb        the web process after start-up, before the first round
  web_rss_round1_mb ...   after each round
  tab_churn_rss_growth    (round 3 - round 1) / round 1: what the second and third rounds kept
                          beyond the first (goal <= 0.20)

Usage: bench/tabs.py [--docs N] [--kb SIZE] [--rounds N]   (needs a display; xvfb-run without one)
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open import WAIT_FOR_PAGE, launch, section, shutdown, web_process_status_mb  # noqa: E402

# Opens each path in turn, waiting until its article holds the rendered text, then closes
# every tab.
ROUND = """
const [paths, done] = arguments;
const ws = window.__norvaTest.shell.workspace;
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  for (const path of paths.docs) {
    await ws.openDocument(path);
    const start = Date.now();
    while (!(ws.active && ws.active.filePath === path && ws.active.renderProgress === null && ws.active.html !== '' &&
             document.querySelector('article.markdown-body:not(.hidden) h2'))) {
      if (Date.now() - start > 60000) return done('timed out opening ' + path);
      await new Promise((r) => setTimeout(r, 20));
    }
    await frames();
  }
  for (const tab of [...ws.tabs]) ws.closeTab(tab.id);
  await frames();
  // The page lets go of the last closed tabs at its next change of tabs: one small document
  // opened and closed makes that happen before the measurement.
  await ws.openDocument(paths.small);
  await new Promise((r) => setTimeout(r, 500));
  for (const tab of [...ws.tabs]) ws.closeTab(tab.id);
  await frames();
  done(ws.tabs.length === 0 || ws.tabs.every((t) => t.filePath === '') ? 'ok' : 'tabs left: ' + ws.tabs.length);
})().catch((e) => done(String(e)));
"""


def web_rss_mb(root):
    """The resident size (VmRSS) of the largest web process under `root`, in MB."""
    return web_process_status_mb(root, "VmRSS")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", type=int, default=30)
    parser.add_argument("--kb", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds to wait after each round")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="norva-bench-tabs-")
    try:
        paths = []
        for n in range(options.docs):
            parts, size, i = [f"# Document {n}\n\n"], 0, n * 1000
            while size < options.kb * 1024:
                text = section(i)
                parts.append(text)
                size += len(text.encode("utf-8"))
                i += 1
            path = os.path.join(work, f"doc{n}.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(parts))
            paths.append(path)
        warm = os.path.join(work, "warm.md")
        with open(warm, "w", encoding="utf-8") as f:
            f.write(section(1))
        runtime_dir = os.path.join(work, "run")
        os.makedirs(runtime_dir, mode=0o700)
        server, driver = launch(os.path.join(work, "data"), runtime_dir, ["--automation"])
        try:
            if not driver.run_async(WAIT_FOR_PAGE, warm):
                raise RuntimeError("the page did not start")
            time.sleep(options.settle)
            start = web_rss_mb(server.pid)
            print(f"web_rss_start_mb: {start:.0f}")
            rounds = []
            for r in range(options.rounds):
                outcome = driver.run_async(ROUND, {"docs": paths, "small": warm})
                if outcome != "ok":
                    raise RuntimeError(f"round {r + 1}: {outcome}")
                time.sleep(options.settle)
                readings = []
                for _ in range(3):
                    readings.append(web_rss_mb(server.pid))
                    time.sleep(1)
                rounds.append(sorted(readings)[1])
                print(f"web_rss_round{r + 1}_mb: {rounds[-1]:.0f}")
            growth = (rounds[-1] - rounds[0]) / rounds[0]
            print(f"tab_churn_rss_growth: {growth:.2f} (goal <= 0.20)")
        finally:
            shutdown(server, driver)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
