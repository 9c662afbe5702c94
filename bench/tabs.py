#!/usr/bin/env python3
"""Memory kept after closing tabs, end to end through the real app.

Generates 30 documents of about 40 KB each (headings, tables, code, maths, CJK text), starts
out/norva with --automation under WebKitWebDriver and runs rounds of: open the 30 documents one
after another (each rendered before the next), then close every tab. After each round the page
settles for a few seconds and the web process's resident size (VmRSS) is read (the median of
three readings a second apart). Prints, the figures' names ending in the variant's suffix:

  web_rss_start_mb            the web process after start-up, before the first round
  web_rss_round1_mb ...       after each round
  web_anon_round1_mb ...      of that, the web process's anonymous memory (RssAnon: its heaps,
                              not its mapped libraries and fonts)
  web_js_heap_round1_mb ...   of that, the page's script heap after a full collection (live
                              objects, and the capacity the engine keeps for them)
  tab_churn_rss_growth        (round 3 - round 1) / round 1: what the second and third rounds
                              kept beyond the first (goal <= 0.10)
  tab_churn_rss_growth_10     (round 10 - round 2) / round 2: what eight more rounds kept
                              (goal <= 0.10; with --rounds 10 or more)

Variants (--variant): "plain"; "split" (split editing entered and left in each tab, suffix
_split); "large" (one of the thirty documents is 1 MB, suffix _large).

Usage: bench/tabs.py [--docs N] [--kb SIZE] [--rounds N] [--variant plain|split|large]
       (needs a display; xvfb-run without one)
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
const editors = window.__norvaTest.editors;
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const until = async (what, ready) => {
  const start = Date.now();
  while (!ready()) {
    if (Date.now() - start > 120000) throw new Error('timed out: ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
};
(async () => {
  for (const path of paths.docs) {
    await ws.openDocument(path);
    await until('opening ' + path, () => ws.active && ws.active.filePath === path && ws.active.renderProgress === null &&
      ws.active.html !== '' && document.querySelector('article.markdown-body:not(.hidden) h2'));
    await frames();
    if (paths.split) {
      await editors.enterSplitEdit();
      await until('split editing ' + path, () => ws.active.mode === 'edit' && editors.split.view !== null);
      await frames();
      await editors.leaveSplitEdit();
      await until('leaving split editing ' + path, () => ws.active.mode === 'read' &&
        document.querySelector('article.markdown-body:not(.hidden) h2'));
      await frames();
    }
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

# The page's script heap after a full collection, from the app's test hook.
JS_HEAP = """
const done = arguments[arguments.length - 1];
window.__norvaTest.invoke('plugin:test|heap_statistics', {}).then(
  (h) => done({ size: h.heapSize, capacity: h.heapCapacity }),
  (e) => done({ error: String(e) }));
"""


def web_rss_mb(root):
    """The resident size (VmRSS) of the largest web process under `root`, in MB."""
    return web_process_status_mb(root, "VmRSS")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", type=int, default=30)
    parser.add_argument("--kb", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds to wait after each round")
    parser.add_argument("--variant", choices=["plain", "split", "large"], default="plain")
    options = parser.parse_args()
    suffix = "" if options.variant == "plain" else "_" + options.variant

    work = tempfile.mkdtemp(prefix="norva-bench-tabs-")
    try:
        paths = []
        for n in range(options.docs):
            parts, size, i = [f"# Document {n}\n\n"], 0, n * 1000
            # The large variant's one document of 1 MB, in the middle of the round.
            kb = 1024 if options.variant == "large" and n == options.docs // 2 else options.kb
            while size < kb * 1024:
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
            print(f"web_rss_start_mb{suffix}: {start:.0f}")
            rounds = []
            for r in range(options.rounds):
                outcome = driver.run_async(ROUND, {"docs": paths, "small": warm, "split": options.variant == "split"})
                if outcome != "ok":
                    raise RuntimeError(f"round {r + 1}: {outcome}")
                time.sleep(options.settle)
                readings = []
                for _ in range(3):
                    readings.append(web_rss_mb(server.pid))
                    time.sleep(1)
                rounds.append(sorted(readings)[1])
                print(f"web_rss_round{r + 1}_mb{suffix}: {rounds[-1]:.0f}", flush=True)
                print(f"web_anon_round{r + 1}_mb{suffix}: {web_process_status_mb(server.pid, 'RssAnon'):.0f}")
                heap = driver.run_async(JS_HEAP)
                if "error" not in heap:
                    print(f"web_js_heap_round{r + 1}_mb{suffix}: {heap['size'] / 2**20:.0f} "
                          f"(capacity {heap['capacity'] / 2**20:.0f})", flush=True)
            if len(rounds) >= 3:
                growth = (rounds[2] - rounds[0]) / rounds[0]
                print(f"tab_churn_rss_growth{suffix}: {growth:.2f} (goal <= 0.10)")
            if len(rounds) >= 10:
                growth = (rounds[9] - rounds[1]) / rounds[1]
                print(f"tab_churn_rss_growth_10{suffix}: {growth:.2f} (goal <= 0.10)")
        finally:
            shutdown(server, driver)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
