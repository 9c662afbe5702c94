#!/usr/bin/env python3
"""The block compare view of a long document, end to end through the real app.

Generates a Markdown document of about 3,000 top-level blocks (headings, paragraphs with
inline maths and code, lists, code blocks, tables, quotations, display maths) and a copy with
a few changed blocks (modified, removed and inserted), starts out/norva with --automation
under WebKitWebDriver, opens both in tabs and compares them as the picker's "窗口内对比"
does (the first tab left, the second right). Median of --runs runs, each with the view
closed and the page settled before the next. Prints:

  open_ms                     the open of the document in its tab (open request to the
                              whole document rendered and painted), the reference
  compare_first_rows_ms       the compare request to the view's first rows painted (two
                              frames after the first row is in the page)
  compare_complete_ms         the compare request to every row in the view
  compare_view_ratio_vs_open  compare_first_rows_ms over open_ms (goal <= 1)
  compare_view_max_stall_ms   the longest gap between animation frames from the compare
                              request until every row is in (goal <= 200)

Usage: bench/compare_view.py [--runs N] [--blocks N]   (needs a display; xvfb-run without one)
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import open as bench_open  # noqa: E402

# Inserted, removed and modified blocks of the second side: few, spread over the document.
CHANGES = 6


def blocks(count):
    """`count` top-level Markdown blocks of varied kinds."""
    kinds = [
        lambda i: f"## Part {i}: comparing the reader",
        lambda i: f"Paragraph {i} has *emphasis*, `inline code`, a [link](https://example.org/{i}) and maths $x_{{{i}}} = \\frac{{a}}{{b+{i}}}$.",
        lambda i: f"- item {i} one\n- item {i} two with `code`\n- item {i} three",
        lambda i: f"```python\ndef f_{i}(x):\n    return x * {i}\n```",
        lambda i: f"| Name | Value |\n|---|---:|\n| row {i} | {i * 3} |\n| next {i} | {i * 5} |",
        lambda i: f"> A quotation in block {i}.",
        lambda i: f"Another paragraph {i} about the measured value of run {i}, which was {i * 7} units. 中文段落用于测试。",
        lambda i: f"$$\n\\sum_{{k=1}}^{{{i}}} k = \\frac{{n(n+1)}}{{2}}\n$$",
    ]
    return [kinds[i % len(kinds)](i) for i in range(count)]


def sides(count):
    """The two sides' Markdown: the second with CHANGES blocks modified, removed or inserted."""
    left = blocks(count)
    right = list(left)
    step = count // (CHANGES + 1)
    # From the end, so that earlier positions stay where they were.
    for n in range(CHANGES, 0, -1):
        at = n * step
        if n % 3 == 0:
            right[at] = right[at] + " (revised)" if not right[at].startswith(("```", "$$", "|", "-")) else f"Replaced block {at}."
        elif n % 3 == 1:
            del right[at]
        else:
            right.insert(at, f"An inserted paragraph before block {at}.")
    return "# Compare benchmark\n\n" + "\n\n".join(left) + "\n", "# Compare benchmark\n\n" + "\n\n".join(right) + "\n"


# Compares the tabs of two paths as the picker's in-window compare does. First rows: the
# first row in the view, then two frames. Complete: every row of the result in the view.
# The longest gap between animation frames from the request until complete.
COMPARE = bench_open.WHEN_SHOWN + """
const [leftPath, rightPath, done] = arguments;
const t = window.__norvaTest;
const ws = t.shell.workspace;
const compare = t.compare;
const tabOf = (path) => ws.tabs.find((tab) => tab.filePath === path);
const rowCount = () => document.querySelectorAll('.compare-view .diff-row').length;
const t0 = performance.now();
const stalls = watchFrames(t0);
let firstRows = -1;
whenShown(() => document.querySelector('.compare-view .diff-row'), () =>
  frames().then(() => { firstRows = performance.now() - t0; }));
compare.pick('left', { from: 'tab', tabId: tabOf(leftPath).id });
compare.pick('right', { from: 'tab', tabId: tabOf(rightPath).id });
void compare.comparePicks();
(function poll() {
  if (firstRows >= 0 && compare.rows && rowCount() === compare.rows.length) {
    frames().then(() => {
      stalls.stop();
      done({ firstRows, complete: performance.now() - t0, maxStall: stalls.longest(), rows: compare.rows.length, summary: compare.summary });
    });
  } else if (performance.now() - t0 > 600000) done({ error: 'the compare view did not complete within 10 min' });
  else setTimeout(poll, 5);
})();
"""

# Closes the compare view and lets the page settle.
CLOSE_COMPARE = """
const [done] = arguments;
window.__norvaTest.compare.closeCompare();
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 1000)));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--blocks", type=int, default=2900, help="top-level blocks of the document (rows above 3,000 show statistics only)")
    options = parser.parse_args()
    if not os.path.exists(bench_open.BINARY):
        sys.exit("build first: make build")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable, *sys.argv])
    print(f"load_average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    work = tempfile.mkdtemp(prefix="norva-bench-compare-")
    try:
        left_text, right_text = sides(options.blocks)
        opens, first, complete, stalls = [], [], [], []
        app = bench_open.App(work, "app")
        try:
            for run in range(options.runs):
                left = os.path.join(work, f"left{run}.md")
                right = os.path.join(work, f"right{run}.md")
                with open(left, "w", encoding="utf-8") as f:
                    f.write(left_text)
                with open(right, "w", encoding="utf-8") as f:
                    f.write(right_text)
                opened = app.run(bench_open.OPEN_AND_PAINT, left, False, limit=600)
                if opened["ms"] < 0:
                    raise RuntimeError("the document did not open")
                app.run(bench_open.OPEN_AND_PAINT, right, False, limit=600)
                app.run(bench_open.SETTLE, limit=60)
                result = app.run(COMPARE, left, right, limit=600)
                if "error" in result:
                    raise RuntimeError(result["error"])
                opens.append(opened["ms"])
                first.append(result["firstRows"])
                complete.append(result["complete"])
                stalls.append(result["maxStall"])
                summary = f"{result['rows']} rows, {result['summary']}"
                app.run(CLOSE_COMPARE, limit=60)
                app.run(bench_open.CLOSE_AND_SETTLE, right, limit=60)
                app.run(bench_open.CLOSE_AND_SETTLE, left, limit=60)
        finally:
            app.stop()
        median = statistics.median
        print(f"document: {options.blocks} blocks, {len(left_text.encode('utf-8'))} bytes; {summary}")
        print(f"runs: {options.runs}  open_ms: {[round(x) for x in opens]}  compare_first_rows_ms: {[round(x) for x in first]}  "
              f"compare_complete_ms: {[round(x) for x in complete]}  stalls_ms: {[round(x) for x in stalls]}")
        print(f"open_ms: {median(opens):.0f}")
        print(f"compare_first_rows_ms: {median(first):.0f}")
        print(f"compare_complete_ms: {median(complete):.0f}")
        print(f"compare_view_ratio_vs_open: {median(first) / median(opens):.2f}")
        print(f"compare_view_max_stall_ms: {median(stalls):.0f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load_average_after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
