#!/usr/bin/env python3
"""Finding in a large document's reading view, end to end through the real app.

Generates a Markdown document (1 MB by default), starts out/norva with --automation under
WebKitWebDriver, waits until the whole document is rendered, opens the find panel and types
queries into its input (the input event the page sees when a key is typed). For each query the
page records the time from the input event until the panel shows the count ("1 / N", the count
of every match in the document) and the frame that shows it, with the highlights near the
screen, has been rendered (the first task after that frame's animation-frame callbacks).

  find_refresh_ms            median of that time over the queries, typed into an article the
                             panel has already searched (the usual case while typing)
  find_ratio_vs_text_scan    that over the least a refresh needs (goal <= 3): one RegExp pass
                             (the same pattern) over the whole document's text in the same page,
                             the text kept from an earlier read as the panel keeps it
                             (text_scan_ms), and one frame of the article scrolled
                             (scroll_frame_ms), since a refresh scrolls the current match to the
                             middle of the view and is timed until that frame has been rendered
                             (a bare pass, under a millisecond at 1 MB, is no reference for a time
                             that includes a frame: it could not come under 3 however fast the
                             search).
                             A very large article holds back what lies a few screens below the
                             view, and find counts over it without putting it in, so the
                             reference does not read the article's text (only what is in): it
                             reads the text of a detached copy of the document's whole HTML
                             (`textContent` of a fragment parsed once, before any timing)
  find_cold_refresh_ms       the same for the first query after the article changed (a
                             paragraph added at its end and removed), so its text is read
                             again; median over the runs
  find_cold_ratio_vs_text_scan
                             that over the pass with the text read in it (the panel reads it
                             again too) and the scrolled frame; printed first
  find_task_ms               for reference, the search's own work for a query typed into an
                             article already searched: from the input event until its task has
                             ended (the page's updates included), before any frame
  find_count                 the count the panel showed for the first query, and
  text_scan_matches          the matches of that query in the reference text (the panel's
                             count leaves out formulas and matches split by inline markup)
  held_after_find            whether the article still held back its rest after the queries,
  blocks_shown_after_find    and the blocks it showed then (`blocks`: those shown at the start)
  find_keystroke_ms          "ULTIMATE-SENTINEL" (found once, at the document's end) typed into
                             the input one character at a time, each as its input event: the
                             longest time from a character's event until the frame after it has
                             been rendered (the field and the matches in what the article shows
                             painted; the count over what it holds back follows that frame)
  find_keystroke_ratio_vs_bare_screen
                             find_keystroke_ms over inserting the document's first screen (its
                             top-level blocks that start within the first screen, formulas
                             typeset) into a bare container of the same page, as the open
                             benchmark's bare_screen (median of --runs; goal <= 3)
  scroll_frame_ms            what a frame of this article costs without finding (part of the
                             references above): the content area scrolled by 300 px (the panel
                             open, no query), until that frame has been rendered; median of
                             several. A refresh scrolls to the first match and repaints, so it
                             cannot cost less

Usage: bench/find.py [--kb SIZE] [--runs N]   (needs a display; run under xvfb-run without one)
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open import BARE_PAINT, BINARY, FINISHED_HTML, SETTLE, launch, sections_document, shutdown  # noqa: E402

QUERIES = ["paragraph", "table", "cell text", "measuring the reader", "nested item", "total"]

READY = """
const [done] = arguments;
(function poll() {
  const t = window.__norvaTest;
  const tab = t && t.shell && t.shell.workspace.active;
  if (tab && tab.renderProgress === null && tab.html && document.querySelector('.content-wrap article h2')) {
    t.shell.prefs.setPref('autoSave', false);
    t.shell.menuCommand('search_find');
    // The reference's copy of the whole document (never in the page's tree).
    const copy = document.createElement('template');
    copy.innerHTML = tab.html;
    window.__benchWhole = copy.content;
    setTimeout(() => done(document.querySelectorAll('.content-wrap article [data-src-start]').length), 500);
  } else setTimeout(poll, 250);
})();
"""

# Types a query into the find input and waits for its count and the frame showing it; returns
# the time taken, and the time until the input event's task had ended (its page updates done).
# With `changed`, the article is changed first (a paragraph added and removed).
TYPE_QUERY = """
const [query, changed, done] = arguments;
const input = document.querySelector('.find-panel .find-input');
const count = document.querySelector('.find-panel .find-count');
input.value = '';
input.dispatchEvent(new Event('input', { bubbles: true }));
if (changed) {
  const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
  article.appendChild(document.createElement('p')).textContent = 'changed';
  article.lastChild.remove();
}
requestAnimationFrame(() => setTimeout(() => {
  const start = performance.now();
  input.value = query;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  let task = -1;
  queueMicrotask(() => (task = performance.now() - start));
  (function poll() {
    if (/^1 \\/ \\d+$/.test(count.textContent.trim())) setTimeout(() => done({ ms: performance.now() - start, task, count: count.textContent.trim() }));
    else requestAnimationFrame(poll);
  })();
}, 50));
"""

# Types `text` into the find input one character at a time (an input event each); for each,
# the time until the panel shows that query's count and the frame showing it has rendered.
TYPE_KEYS = """
const [text, done] = arguments;
const input = document.querySelector('.find-panel .find-input');
const count = document.querySelector('.find-panel .find-count');
input.value = '';
input.dispatchEvent(new Event('input', { bubbles: true }));
const times = [];
const next = (i) => {
  if (i > text.length) return done(times);
  requestAnimationFrame(() => setTimeout(() => {
    const start = performance.now();
    input.value = text.slice(0, i);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    requestAnimationFrame(() => setTimeout(() => {
      times.push(performance.now() - start);
      next(i + 1);
    }));
  }, 20));
};
next(1);
"""

SENTINEL = "ULTIMATE-SENTINEL"

# A frame after scrolling the content area by 300 px (down, then back up).
SCROLL_FRAME = """
const [by, done] = arguments;
const area = document.querySelector('.content-wrap');
requestAnimationFrame(() => setTimeout(() => {
  const start = performance.now();
  area.scrollTop += by;
  requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
}, 50));
"""

# One RegExp pass over the whole document's text, repeated for timer resolution: `ms` with the
# text kept from an earlier read (as the panel keeps the article's text while it is unchanged),
# `read_ms` with the text read again in every pass (as after a change).
TEXT_SCAN = """
const [query, done] = arguments;
const whole = window.__benchWhole;
const re = new RegExp(query.replace(/[.*+?^${}()|[\\]\\\\]/g, '\\\\$&'), 'gi');
const rounds = 5;
const pass = (text) => {
  let n = 0;
  re.lastIndex = 0;
  while (re.exec(text)) n++;
  return n;
};
let start = performance.now();
let n = 0;
for (let i = 0; i < rounds; i++) n += pass(whole.textContent);
const readMs = (performance.now() - start) / rounds;
const kept = whole.textContent;
start = performance.now();
for (let i = 0; i < rounds; i++) pass(kept);
done({ ms: (performance.now() - start) / rounds, read_ms: readMs, matches: n / rounds });
"""


# Whether the shown article still holds back its rest (its bottom padding stands for it), and
# the blocks it shows.
HELD = """
const [done] = arguments;
const article = document.querySelector('.content-wrap article.markdown-body:not(.hidden)');
done({ held: article.style.paddingBottom !== '', blocks: article.querySelectorAll('[data-src-start]').length });
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kb", type=int, default=1024, help="document size in KiB (1024 by default)")
    parser.add_argument("--runs", type=int, default=3, help="passes over the queries (3 by default)")
    options = parser.parse_args()
    if not os.path.exists(BINARY):
        sys.exit("build first: make build")
    work = tempfile.mkdtemp(prefix="norva-bench-find-")
    text, path, data_dir, runtime_dir = sections_document(work, options.kb, "Find benchmark")
    with open(path, "a", encoding="utf-8") as f:
        f.write(f"\n\nThe last paragraph holds {SENTINEL}.\n")

    server, driver = launch(data_dir, runtime_dir, ["--automation", path])
    try:
        blocks = driver.run_async(READY)
        frames = [driver.run_async(SCROLL_FRAME, by) for _ in range(options.runs) for by in (300, -300)]
        ours, cold, tasks, scans, read_scans, counts = [], [], [], [], [], []
        for _ in range(options.runs):
            for n, query in enumerate(QUERIES):
                typed = driver.run_async(TYPE_QUERY, query, n == 0)
                (cold if n == 0 else ours).append(typed["ms"])
                if n > 0:
                    tasks.append(typed["task"])
                scan = driver.run_async(TEXT_SCAN, query)
                scans.append(scan["ms"])
                read_scans.append(scan["read_ms"])
                if not counts:
                    counts = [typed["count"].split("/")[1].strip(), scan["matches"]]
        keys = [max(driver.run_async(TYPE_KEYS, SENTINEL)) for _ in range(options.runs)]
        held = driver.run_async(HELD)
        screen_html = driver.run_async(FINISHED_HTML, path, True)
        bare_screen = []
        for _ in range(options.runs):
            driver.run_async(SETTLE)
            bare_screen.append(driver.run_async(BARE_PAINT, screen_html, False)["ms"])
        refresh = statistics.median(ours)
        first = statistics.median(cold)
        scan = statistics.median(scans)
        read_scan = statistics.median(read_scans)
        frame = statistics.median(frames)
        print(f"document_bytes: {len(text.encode('utf-8'))}")
        print(f"blocks: {blocks}")
        print(f"text_scan_ms: {scan:.2f}  (text kept)")
        print(f"text_scan_read_ms: {read_scan:.2f}  (text read in each pass)")
        print(f"scroll_frame_ms: {frame:.2f}")
        print(f"find_cold_refresh_ms: {first:.2f}")
        print(f"find_cold_ratio_vs_text_scan: {first / max(read_scan + frame, 0.001):.2f}  (over the pass reading the text and a scrolled frame)")
        print(f"find_refresh_ms: {refresh:.2f}")
        print(f"find_ratio_vs_text_scan: {refresh / max(scan + frame, 0.001):.2f}  (over the pass and a scrolled frame)")
        print(f"find_task_ms: {statistics.median(tasks):.2f}  (the key's own task)")
        print(f"find_count: {counts[0]}")
        print(f"text_scan_matches: {counts[1]:.0f}")
        print(f"held_after_find: {str(held['held']).lower()}")
        print(f"blocks_shown_after_find: {held['blocks']}")
        label = f"{options.kb // 1024}mb"
        print(f"find_keystroke_ms_{label}: {statistics.median(keys):.0f}  (runs: {[round(x) for x in keys]})")
        print(f"bare_screen_ms_{label}: {statistics.median(bare_screen):.0f}  (runs: {[round(x) for x in bare_screen]})")
        print(f"find_keystroke_ratio_vs_bare_screen_{label}: {statistics.median(keys) / statistics.median(bare_screen):.2f}")
    finally:
        shutdown(server, driver)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
