#!/usr/bin/env python3
"""Opening large documents, end to end through the real app.

Generates Markdown documents of 1 MB and 5 MB (headings, tables, code, inline and display
maths, CJK text, local images), starts out/norva with --automation under WebKitWebDriver, and
prints for each size (names ending _1mb / _5mb):

  first_paint_ms       open request ("open-file-in-tab") to the first screen painted: the
                       document's first heading is in the page (seen as it goes in) and two
                       frames have passed;
  open_to_paint_ms     open request to the whole document rendered and painted, its images
                       resolved and loaded (medians of several runs; each run's tab is closed
                       and the page settles before the next run); a very large document is
                       then complete with what lies a few screens below the view held back
                       (it goes in as the view comes near it);
  web_rss_mb           peak resident memory of the web process (VmHWM) in a fresh app that
                       opened the document;
  open_ratio_vs_bare   open_to_paint_ms over inserting the finished HTML at once into a bare
                       container of the same page (same style sheets, same engine, same run), in
                       a fresh app for each run. Not like with like: that HTML holds every
                       formula typeset, where the open typesets those near the screen only
                       (the rest as their text until they come near it);
  first_paint_ratio_vs_bare_screen
                       first_paint_ms over inserting only the first screen's worth of the
                       finished HTML (the top-level blocks that start within the first screen,
                       their formulas typeset) into that container, in a settled page. These
                       runs are warm: the app opened a small document first, and the runs
                       after the first one follow a complete open of the same document;
  first_paint_cold_ms  the first open in a fresh app (started, settled, nothing opened yet):
                       open request to the first screen painted, the open a user sees after
                       double-clicking a file (median of --runs fresh apps);
  first_paint_cold_ratio_vs_bare_screen
                       first_paint_cold_ms over the same bare first-screen insertion;
  rss_ratio_vs_bare    web_rss_mb over the peak resident memory of the web process of that
                       fresh app (first run) once its bare container holds the whole finished HTML;
  max_stall_ms         the longest gap between animation frames from the open request until
                       the document is complete (the longest the window could not paint);
  second_tab_first_paint_ms
                       with the first run's document open and complete, a second copy opened
                       in another tab: open request to its first screen painted;
  return_to_released_tab_ms
                       then, once the first tab's article was released (it is not shown),
                       the switch back to it until the place it was left at (the block at
                       the top of its view) is painted at the view's top again;
  second_tab_ratio_vs_bare_screen, return_ratio_vs_bare_screen
                       those two over the bare first-screen insertion;
  annotate_ms          in the first run's complete tab, one highlight of the last heading
                       (selected, then the menu item): request to the mark painted;
  annotate_ratio_vs_bare_screen
                       that over the bare first-screen insertion;
  split_enter_ms       split editing entered on that tab: request to the editor there and its
                       preview's first screen painted;
  split_enter_ratio_vs_open
                       that over open_to_paint_ms.
  open_longest_frame_ms the longest gap between frames over the opens (the largest max_stall);
                       it and the figures below measured in the first run's tab (all but the
                       closing) are printed as soon as the last open is complete, before the
                       whole HTML is taken;
  select_all_copy_ms   in the first run's tab, select all and copy (the menu's items): request
                       until the clipboard holds the copy;
  select_all_copy_ratio_vs_open
                       that over open_to_paint_ms;
  copy_has_chrome      1 when that copy holds a code block's copy button text ("复制");
  return_first_frame_right
                       1 when the first frame that shows the returning released tab's content
                       shows the block that was at the top of its view;
  find_key_to_field_ms the find field typed into with real key presses (WebDriver key actions),
                       one every 80 ms: from a key's sending until the field's input event has
                       its character (p95 over the keys);
  close_ms             the last run's tab closed once its article is whole: request until two
                       frames have been drawn; close_ratio_vs_small: that over closing a small tab;
  wheel_up_longest_frame_ms
                       after a press on the strip at 30 %, the view scrolled up by 100 px every
                       30 ms, 300 times: the longest gap between frames meanwhile.

  whole_html_s         how long the last run's tab took to put its whole article in, typeset
                       a copy and hand over its HTML (the reference's input and the closing's
                       start), in seconds.

A size whose open (or reference insertion) takes longer than --limit seconds is reported as
not_measured_<size> (the app and its engine processes are ended) and the next size is
measured; the whole-HTML step may take four times as long.

Usage: bench/open.py [--runs N] [--sizes KB,KB] [--limit S] [--variants plain,anchors]   (starts its own Xvfb when there is no display)
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib
import struct
import re
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from own_folders import own_folders  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "out", "norva")
TARGET_BYTES = 1024 * 1024
# The whole-HTML step may take this many times --limit (it puts the whole article in).
WHOLE_LIMIT_TIMES = 4
IMAGES = 40


def tiny_png(r, g, b):
    """A 4x4 PNG of one colour."""
    raw = b"".join(b"\x00" + bytes([r, g, b]) * 4 for _ in range(4))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def section(i, anchors=False):
    image = f"![figure {i}](images/fig{i % IMAGES}.png)\n\n" if i % 10 == 0 else ""
    anchor = f'<a name="section-{i}"></a>\n\n' if anchors else ""
    return (
        anchor
        + f"## Section {i}: measuring the reader\n\n"
        f"Paragraph {i} has *emphasis*, **strong text**, `inline code`, a [link](https://example.org/{i}) "
        f"and inline maths $a_{i} = \\frac{{x^2 + {i}}}{{\\sqrt{{y}}}}$. 中文段落用于测试混排的文字。\n\n"
        f"{image}"
        f"### Table {i}\n\n"
        "| Name | Value | Note |\n|---|---:|---|\n"
        + "".join(f"| row {r} | {i * r} | cell text {r} |\n" for r in range(6))
        + "\n```python\n"
        + f"def f_{i}(x):\n    total = 0\n    for k in range(x):\n        total += k * {i}\n    return total\n"
        + "```\n\n"
        f"$$\n\\sum_{{k=1}}^{{{i}}} k^2 = \\frac{{n(n+1)(2n+1)}}{{6}}\n$$\n\n"
        f"- item one of {i}\n- item two with `code`\n  - nested item\n- [ ] task {i}\n\n"
        f"> A quotation in section {i}.\n\n"
    )


def generate(folder, target_bytes=TARGET_BYTES, anchors=False):
    os.makedirs(os.path.join(folder, "images"), exist_ok=True)
    for n in range(IMAGES):
        with open(os.path.join(folder, "images", f"fig{n}.png"), "wb") as f:
            f.write(tiny_png((n * 37) % 256, (n * 91) % 256, 128))
    parts = ["# Benchmark document\n\n"]
    size = len(parts[0])
    i = 0
    while size < target_bytes:
        text = section(i, anchors)
        parts.append(text)
        size += len(text.encode("utf-8"))
        i += 1
    return "".join(parts)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=1100):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.loads(reply.read() or b"null")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')[:500]}") from None

    def start(self, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": BINARY, "args": args}}}}
        self.session = self.request("POST", "/session", caps)["value"]["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": 1000000})

    def run_async(self, script, *args, timeout=1100):
        reply = self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)}, timeout=timeout)
        return reply["value"]

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass


def process_tree(root):
    """Pids of the process `root` and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def web_process_status_mb(root, field):
    """The largest value of a /proc status field in kB (VmHWM, VmRSS) among the web processes
    under `root`, in MB."""
    largest = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/status") as f:
                match = re.search(rf"^{field}:\s+(\d+) kB", f.read(), re.M)
        except OSError:
            continue
        if match:
            largest = max(largest, int(match.group(1)) / 1024)
    return largest


def web_process_peak_mb(root):
    """The largest peak resident size (VmHWM) among the web processes under `root`, in MB."""
    return web_process_status_mb(root, "VmHWM")


# The page listens to the open-file event only once its start-up has gone that far: ask it to
# open a small document until a tab appears (this also warms the renderer up).
WAIT_FOR_PAGE = """
const [path, done] = arguments;
const start = Date.now();
(function poll() {
  if (document.querySelector('article.markdown-body')) return done(true);
  if (Date.now() - start > 30000) return done(false);
  if (window.__norvaTest) window.__norvaTest.invoke('plugin:event|emit', { event: 'open-file-in-tab', payload: path }).catch(() => {});
  setTimeout(poll, 200);
})();
"""

# The first screen is timed from the moment its first heading is in the page, as the bare
# reference's is from its insertion: a mutation observer sees the heading in the task that put
# it in, where a timer polling for it runs only after the frame that lays it out and paints it
# (and so would count one frame more than the reference).
WHEN_SHOWN = """
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
// Calls then() once shown() holds (checked now and after every change in the page's body).
const whenShown = (shown, then) => {
  if (shown()) return then();
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    then();
  });
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
};
// The longest gap between animation frames from t0 until stop() (the longest the window
// could not paint).
const watchFrames = (t0) => {
  let on = true;
  let last = t0;
  let longest = 0;
  const tick = (now) => {
    longest = Math.max(longest, now - last);
    last = now;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return { stop: () => (on = false), longest: () => longest };
};
"""

# Opens a path through the page's own open-file event. First paint: the new article is shown
# and holds its first heading, then two frames. Complete: the tab's rendering is finished (no
# progress shown, its HTML set), every image settled, then two frames. Also returns the finished
# HTML and the HTML of the top-level blocks that start within the first screen.
OPEN_AND_PAINT = WHEN_SHOWN + """
const [path, firstOnly, done] = arguments;
const known = new Set([...document.querySelectorAll('article.markdown-body')].map((a) => a.dataset.tabId));
const newArticle = () => [...document.querySelectorAll('article.markdown-body')].find((a) => !known.has(a.dataset.tabId));
const settled = (img) => img.complete && /^(asset:|data:|https?:)/i.test(img.getAttribute('src') || '') || img.classList.contains('img-error');
const ws = window.__norvaTest.shell.workspace;
const t0 = performance.now();
let firstPaint = -1;
// The longest gap between animation frames until the document is complete.
const stalls = watchFrames(t0);
whenShown(
  () => {
    const article = newArticle();
    return article && !article.classList.contains('hidden') && article.querySelector('h1, h2');
  },
  () =>
    frames().then(() => {
      firstPaint = performance.now() - t0;
      if (firstOnly) {
        stalls.stop();
        done({ firstPaint });
      }
    }),
);
window.__norvaTest.invoke('plugin:event|emit', { event: 'open-file-in-tab', payload: path });
if (!firstOnly) (function poll() {
  const article = newArticle();
  const tab = article && ws.tab(Number(article.dataset.tabId));
  if (firstPaint >= 0 && tab && tab.html && tab.renderProgress == null && [...article.querySelectorAll('img')].every(settled)) {
    frames().then(() => {
      stalls.stop();
      done({ ms: performance.now() - t0, firstPaint, maxStall: stalls.longest() });
    });
  } else if (performance.now() - t0 > 900000) done({ ms: -1 });
  else setTimeout(poll, 2);
})();
"""

# The HTML of the shown tab of a path once it is complete (it may be coming back from a
# release), with every formula typeset as the one-shot path renders it (the article typesets
# those near the screen only): with screen, only the top-level blocks that start within the
# first screen, else the whole article.
FINISHED_HTML = """
const [path, screenOnly, done] = arguments;
const tab = window.__norvaTest.shell.workspace.tabs.find((t) => t.filePath === path);
const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
const area = article.closest('.content-wrap');
(async function wait() {
  if (tab.renderProgress != null || article.childElementCount === 0) return setTimeout(wait, 50);
  let copy;
  // The whole article: what a very large one held back below the screen goes in first.
  if (!screenOnly) await window.__norvaTest.wholeArticle(article);
  if (screenOnly) {
    copy = document.createElement('article');
    for (const block of article.children) {
      if (block.offsetTop - article.offsetTop > area.clientHeight) break;
      copy.append(block.cloneNode(true), '\\n');
    }
  } else copy = article.cloneNode(true);
  window.__norvaTest.typesetAll(copy);
  done(copy.innerHTML);
})();
"""

# Waits until the tab of a path (not shown) has released its article (or, when it was too small
# to be released, shows it at once), then shows it again and times the switch until the place
# it was left at (the block that was at the top of its view) is painted at the view's top; also
# whether the first frame that showed any of its content showed that block.
RETURN_TO_RELEASED = """
const [path, block, done] = arguments;
const ws = window.__norvaTest.shell.workspace;
const tab = ws.tabs.find((t) => t.filePath === path);
const article = () => document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
const area = document.querySelector('.content-wrap');
const keyOf = (el) => `${el.closest('[data-src-start]')?.getAttribute('data-src-start') ?? el.querySelector('[data-src-start]')?.getAttribute('data-src-start')}:${el.textContent.slice(0, 40)}`;
// The block at the top of the view as the coming frame paints it, or null while the article
// paints none of its content. Asked from an animation-frame callback asked for after the
// page's own of that frame (the switch's, and each frame's for the next), so that what the
// page changes in that frame is seen.
const topBlock = () => {
  const a = article();
  const painted = a && !a.classList.contains('hidden') && getComputedStyle(a).visibility !== 'hidden';
  const blocks = painted ? [...a.children].filter((el) => !el.classList.contains('held-gap')) : [];
  if (blocks.length === 0) return null;
  const top = area.getBoundingClientRect().top;
  let index = 0;
  while (index < blocks.length - 1 && blocks[index].getBoundingClientRect().bottom <= top) index++;
  return keyOf(blocks[index]);
};
// An article that will be released is parked out of the window (by the box the reading area
// holds it in) from the moment its tab is left until its release runs; one that is not parked
// (too small) is never released.
const parked = () => [article(), article().parentElement].some((box) => box.style.getPropertyValue('position') === 'fixed');
(function wait() {
  const released = article().childElementCount === 0;
  if (!released && parked()) return setTimeout(wait, 50);
  const t0 = performance.now();
  ws.switchToTab(tab.id);
  let firstBlock;
  const look = () => {
    const shown = topBlock();
    if (shown !== null && firstBlock === undefined) firstBlock = shown;
    // The frame that showed the place has been painted once the next frame's callbacks run.
    if (shown === block) return requestAnimationFrame(() => done({ ms: performance.now() - t0, released, firstBlock, firstRight: firstBlock === block }));
    if (performance.now() - t0 > 900000) return done({ ms: -1, released, firstBlock, firstRight: false });
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
})();
"""

# Jumps in the complete tab of a path as a reader does, timed from the request until the
# content is painted (two frames after it is shown): "strip", a press on the reading progress
# strip at `fraction` of its height (the place the view then shows is returned as the section
# number at its top); "last", the outline's row of the last heading, until it is in and the
# view has stopped moving for two frames (where it then stands from the view's top is returned).
JUMP = """
const [path, kind, fraction, done] = arguments;
const t = window.__norvaTest;
const tab = t.shell.workspace.tabs.find((x) => x.filePath === path);
const area = document.querySelector('.content-wrap');
const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const sectionAtTop = () => {
  const top = area.getBoundingClientRect().top;
  let section = null;
  for (const h of article.querySelectorAll('h2')) {
    if (h.getBoundingClientRect().top > top + 40) break;
    section = h.textContent;
  }
  return Number((/^Section (\\d+)/.exec(section || '') || [])[1]);
};
const t0 = performance.now();
if (kind === 'strip') {
  t.reading.view.seekOffset(fraction * (area.scrollHeight - area.clientHeight)).then(frames).then(() =>
    done({ ms: performance.now() - t0, section: sectionAtTop() }));
} else {
  const last = tab.tocFlat[tab.tocFlat.length - 1];
  t.reading.view.jumpToHeading(last.id);
  let seen = null;
  (function poll() {
    const el = document.getElementById(last.id);
    if (el && article.contains(el)) {
      const at = area.scrollTop;
      if (seen === at) {
        const ms = performance.now() - t0;
        return done({ ms, top: el.getBoundingClientRect().top - area.getBoundingClientRect().top });
      }
      seen = at;
      return frames().then(poll);
    }
    if (performance.now() - t0 > 900000) done({ ms: -1 });
    else setTimeout(poll, 2);
  })();
}
"""

# The block at the top of the shown tab of a path, once it is complete, and how far the view's
# top lies below that block's top; with `block`, how far it lies below that block's top now.
# A block is named by its source line (spacers for held parts may stand between blocks, so a
# child's index names other content once the article is rebuilt).
TOP_BLOCK = """
const [path, block, done] = arguments;
const tab = window.__norvaTest.shell.workspace.tabs.find((x) => x.filePath === path);
const area = document.querySelector('.content-wrap');
const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
const keyOf = (el) => `${el.closest('[data-src-start]')?.getAttribute('data-src-start') ?? el.querySelector('[data-src-start]')?.getAttribute('data-src-start')}:${el.textContent.slice(0, 40)}`;
(function wait() {
  const blocks = [...article.children].filter((el) => !el.classList.contains('held-gap'));
  if (tab.renderProgress != null || (block == null ? blocks.length === 0 : !blocks.some((el) => keyOf(el) === block))) return setTimeout(wait, 20);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const top = area.getBoundingClientRect().top;
    const blocks = [...article.children].filter((el) => !el.classList.contains('held-gap'));
    let index = 0;
    if (block == null) while (index < blocks.length - 1 && blocks[index].getBoundingClientRect().bottom <= top) index++;
    else index = blocks.findIndex((el) => keyOf(el) === block);
    done({ block: keyOf(blocks[index]), offset: top - blocks[index].getBoundingClientRect().top });
  }));
})();
"""

# One highlight at the end of the shown tab of a path, as the selection toolbar's menu item
# makes it: the view is taken to the last heading, its text selected, and the time is from the
# request until the mark is in the article and two frames have passed.
ANNOTATE = """
const [path, done] = arguments;
const t = window.__norvaTest;
const tab = t.shell.workspace.tabs.find((x) => x.filePath === path);
const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const last = tab.tocFlat[tab.tocFlat.length - 1];
t.reading.view.jumpToHeading(last.id);
(function ready() {
  const heading = document.getElementById(last.id);
  if (!heading || !article.contains(heading)) return setTimeout(ready, 20);
  frames().then(() => {
    const range = document.createRange();
    range.selectNodeContents(heading);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const t0 = performance.now();
    t.shell.menuCommand('annot_highlight');
    (function poll() {
      if (article.querySelector('mark.annotation')) return frames().then(() => done({ ms: performance.now() - t0 }));
      if (performance.now() - t0 > 900000) return done({ ms: -1 });
      setTimeout(poll, 2);
    })();
  });
})();
"""

# Split editing entered on the shown tab of a path: from the request until the editor is there
# and the preview shows its first screen, two frames later; then reading again.
SPLIT_ENTER = """
const [path, done] = arguments;
const t = window.__norvaTest;
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const t0 = performance.now();
t.editors.enterSplitEdit();
(function poll() {
  const preview = document.querySelector('.preview-pane article');
  if (t.editors.activeMarkdownEditor() && preview && preview.querySelector('h1, h2')) {
    return frames().then(() => {
      const ms = performance.now() - t0;
      t.editors.leaveSplitEdit().then(() => done({ ms }));
    });
  }
  if (performance.now() - t0 > 900000) return done({ ms: -1 });
  setTimeout(poll, 5);
})();
"""

# Loads HTML into a bare container of the same page and engine (the app's navigation policy
# keeps frames from loading other documents), with the page's own styles, and waits for its
# images and two frames. With keep, the container stays (for the memory reference).
BARE_PAINT = """
const [html, keep, done] = arguments;
const holder = document.createElement('div');
holder.className = 'content-wrap';
holder.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;overflow:auto;z-index:99999;background:#fff';
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const t0 = performance.now();
holder.innerHTML = `<article class="markdown-body">${html}</article>`;
document.body.appendChild(holder);
(function poll() {
  if ([...holder.querySelectorAll('img')].every((img) => img.complete)) {
    frames().then(() => {
      const ms = performance.now() - t0;
      if (!keep) holder.remove();
      done({ ms });
    });
  } else if (performance.now() - t0 > 120000) done({ ms: -1 });
  else setTimeout(poll, 2);
})();
"""

# Closes the tab of a path and lets the page settle (the closed article's nodes torn down,
# two frames, then a quiet second), so that the next run does not pay for the previous one.
CLOSE_AND_SETTLE = """
const [path, done] = arguments;
const ws = window.__norvaTest.shell.workspace;
const tab = ws.tabs.find((t) => t.filePath === path);
if (tab) ws.closeTab(tab.id);
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 1000)));
"""

# Two frames, then a quiet second.
SETTLE = """
const [done] = arguments;
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 1000)));
"""

# Closes the tab of a path: from the request until the page has drawn two frames after it
# (the page answers again).
CLOSE_TIMED = """
const [path, done] = arguments;
const ws = window.__norvaTest.shell.workspace;
const tab = ws.tabs.find((t) => t.filePath === path);
const t0 = performance.now();
ws.closeTab(tab.id);
requestAnimationFrame(() => requestAnimationFrame(() => done({ ms: performance.now() - t0 })));
"""

# Select all and copy in the shown tab, as the menu's items do them: from the request until
# the clipboard holds the copy; whether the copy holds a copy button's text ("复制"), and the
# longest gap between frames meanwhile.
SELECT_ALL_COPY = WHEN_SHOWN + """
const [done] = arguments;
const t = window.__norvaTest;
navigator.clipboard.writeText('').then(() => {
  const t0 = performance.now();
  const stalls = watchFrames(t0);
  t.shell.menuCommand('edit_select_all');
  t.shell.menuCommand('edit_copy');
  (function poll() {
    navigator.clipboard.readText().then((text) => {
      if (text) {
        stalls.stop();
        const ms = performance.now() - t0;
        document.getSelection().removeAllRanges();
        done({ ms, chrome: text.includes('\u590d\u5236'), chars: text.length, longest: stalls.longest() });
      } else if (performance.now() - t0 > 900000) done({ ms: -1 });
      else setTimeout(poll, 5);
    });
  })();
});
"""

# A press on the reading progress strip at `fraction`, then the view scrolled up by `notch` px
# every 30 ms, `notches` times (as a wheel turned up steadily): the longest gap between frames
# while it goes up, and the section then at the top.
WHEEL_UP = WHEN_SHOWN + """
const [fraction, notches, notch, done] = arguments;
const t = window.__norvaTest;
const area = document.querySelector('.content-wrap');
t.reading.view.seekOffset(fraction * (area.scrollHeight - area.clientHeight)).then(frames).then(() => {
  const t0 = performance.now();
  const stalls = watchFrames(t0);
  let n = 0;
  const step = () => {
    area.scrollTop -= notch;
    if (++n < notches) return setTimeout(step, 30);
    frames().then(() => {
      stalls.stop();
      done({ ms: performance.now() - t0, longest: stalls.longest() });
    });
  };
  step();
});
"""

# Opens the find panel on the shown tab with an empty query, and records each input event of
# its field (the time, the length of the field's text) as keys are typed into it.
FIND_FIELD = """
const [done] = arguments;
const t = window.__norvaTest;
t.shell.menuCommand('search_find');
(function wait() {
  const input = document.querySelector('.find-panel .find-input');
  if (!input || document.activeElement !== input) return setTimeout(wait, 20);
  input.value = '';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  window.__keysIn = [];
  input.addEventListener('input', () => window.__keysIn.push([Date.now(), input.value.length]));
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
})();
"""

# The recorded input events of the find field, then the panel closed.
FIND_FIELD_END = """
const [done] = arguments;
const keys = window.__keysIn;
window.__norvaTest.find.closeFind();
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(keys), 500)));
"""


def find_keys_to_field(app, text, every_s, limit):
    """Types `text` into the find field with real key presses (WebDriver key actions), one every
    `every_s` seconds, and returns for each key the time from its sending until the field's
    input event had its character, in ms."""
    app.run(FIND_FIELD, limit=limit)
    sent = []
    for ch in text:
        start = time.time()
        sent.append(start * 1000)
        app.driver.request("POST", f"/session/{app.driver.session}/actions", {"actions": [
            {"type": "key", "id": "keys", "actions": [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]}]})
        time.sleep(max(0.0, every_s - (time.time() - start)))
    for _ in range(600):
        if app.driver.run_async("arguments[0](window.__keysIn.length)") >= len(text):
            break
        time.sleep(0.1)
    arrived = app.run(FIND_FIELD_END, limit=limit)
    at = {length: when for when, length in arrived}
    return [at[i + 1] - sent[i] for i in range(len(text)) if i + 1 in at]


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]

def sections_document(work, kb, title):
    """Writes work/doc.md of about `kb` KiB of sections; returns (text, path, data_dir, runtime_dir)."""
    data_dir = os.path.join(work, "data")
    runtime_dir = os.path.join(work, "run")
    os.makedirs(runtime_dir, mode=0o700)
    parts, size, i = [f"# {title}\n\n"], 0, 0
    while size < kb * 1024:
        text = section(i)
        parts.append(text)
        size += len(text.encode("utf-8"))
        i += 1
    text = "".join(parts)
    path = os.path.join(work, "doc.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return text, path, data_dir, runtime_dir


def launch(data_dir, runtime_dir, args):
    """Starts WebKitWebDriver and the app with its own data folders and XDG folders beside the
    runtime folder; returns (server, driver)."""
    env = dict(os.environ, **own_folders(os.path.join(os.path.dirname(runtime_dir), "xdg")),
               NORVA_DATA_DIR=data_dir, NORVA_CACHE_DIR=os.path.join(data_dir, ".cache"),
               XDG_RUNTIME_DIR=runtime_dir, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    port = free_port()
    server = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = Driver(port)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.05)
    try:
        driver.start(args)
    except Exception:
        server.terminate()
        raise
    return server, driver


def kill_tree(root, include_root=False):
    """Kills the descendants of `root` (and `root` with include_root)."""
    tree = process_tree(root)
    for pid in tree if include_root else tree[1:]:
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def shutdown(server, driver):
    """Ends a session started by `launch`. The app and its engine processes are the driver's
    children: a busy page may keep them from ending with the session, so they are killed with
    the driver."""
    tree = process_tree(server.pid)
    try:
        driver.stop()
    finally:
        for pid in tree[1:] + process_tree(server.pid)[1:]:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
    server.terminate()
    server.wait(timeout=10)


class App:
    """out/norva under its own WebKitWebDriver, with its own data folders."""

    def __init__(self, work, name):
        self.data_dir = os.path.join(work, name, "data")
        runtime_dir = os.path.join(work, name, "run")
        os.makedirs(runtime_dir, mode=0o700)
        self.server, self.driver = launch(self.data_dir, runtime_dir, ["--automation"])
        warm = os.path.join(work, name, "warm.md")
        with open(warm, "w", encoding="utf-8") as f:
            f.write(section(1))
        if not self.driver.run_async(WAIT_FOR_PAGE, warm):
            raise RuntimeError("the page did not start")

    def run(self, script, *args, limit):
        """Runs a page script; past `limit` seconds the app and its engine processes are killed,
        which ends the request with an error. Each step is logged to stderr (name, time, the web
        process's resident memory) so that a size that fails says where."""
        name = next((k for k, v in globals().items() if v is script), "script")
        watchdog = threading.Timer(limit, lambda: kill_tree(self.server.pid))
        watchdog.start()
        t0 = time.monotonic()
        try:
            return self.driver.run_async(script, *args, timeout=limit + 30)
        except OSError as error:
            raise RuntimeError(f"{name}: timed out or ended ({type(error).__name__})") from None
        except RuntimeError as error:
            raise RuntimeError(f"{name}: {error}") from None
        finally:
            watchdog.cancel()
            rss = web_process_status_mb(self.server.pid, "VmRSS")
            print(f"  [{name} {time.monotonic() - t0:.1f} s, web process {rss:.0f} MB]", file=sys.stderr, flush=True)

    def web_peak_mb(self):
        return web_process_peak_mb(self.server.pid)

    def stop(self):
        shutdown(self.server, self.driver)


# The page has started (its open-file listener is in) and settled: two frames, a quiet second.
STARTED = """
const [done] = arguments;
const start = Date.now();
(function poll() {
  const t = window.__norvaTest;
  if (t && t.shell && t.shell.started) return requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 1000)));
  if (Date.now() - start > 60000) return done(false);
  setTimeout(poll, 50);
})();
"""


def cold_first_paints(work, label, path, runs, limit):
    """The first open in a fresh app, `runs` times (an app each): open request to the first
    screen painted, in ms."""
    times = []
    for run in range(runs):
        folder = os.path.join(work, f"cold_{label}_{run}")
        runtime_dir = os.path.join(folder, "run")
        os.makedirs(runtime_dir, mode=0o700)
        server, driver = launch(os.path.join(folder, "data"), runtime_dir, ["--automation"])
        try:
            if not driver.run_async(STARTED, timeout=90):
                raise RuntimeError("the page did not start")
            watchdog = threading.Timer(limit, lambda: kill_tree(server.pid))
            watchdog.start()
            try:
                times.append(driver.run_async(OPEN_AND_PAINT, path, True, timeout=limit + 30)["firstPaint"])
            finally:
                watchdog.cancel()
        finally:
            shutdown(server, driver)
    return times


def print_places(label, text, screens, second_first, back, shift, strip, last_jump, annotate):
    """Prints the figures of the first run's tab against the bare first screen (the median of
    the `screens` samples)."""
    bare_screen = statistics.median(screens)
    print(f"bare_screen_ms_{label}: {bare_screen:.0f}  (runs: {[round(x) for x in screens]})")
    print(f"second_tab_first_paint_ms_{label}: {second_first:.0f}")
    print(f"second_tab_ratio_vs_bare_screen_{label}: {second_first / bare_screen:.2f}")
    print(f"return_to_released_tab_ms_{label}: {back['ms']:.0f}{'' if back['released'] else '  (the article was not released)'}")
    print(f"return_ratio_vs_bare_screen_{label}: {back['ms'] / bare_screen:.2f}")
    print(f"return_top_block_shift_px_{label}: {abs(shift):.0f}")
    sections = text.count("\n## Section ")
    print(f"strip_jump_ms_{label}: {strip['ms']:.0f}  (80 % of the strip showed section {strip['section']} of {sections}: "
          f"{strip['section'] / sections * 100:.1f} %)")
    print(f"strip_jump_ratio_vs_bare_screen_{label}: {strip['ms'] / bare_screen:.2f}")
    print(f"jump_ms_{label}: {last_jump['ms']:.0f}  (the last heading then stood {last_jump['top']:.0f} px from the view's top)")
    print(f"jump_ratio_vs_bare_screen_{label}: {last_jump['ms'] / bare_screen:.2f}")
    print(f"annotate_ms_{label}: {annotate['ms']:.0f}")
    print(f"annotate_ratio_vs_bare_screen_{label}: {annotate['ms'] / bare_screen:.2f}", flush=True)


def print_first_tab(label, opens, stalls, copy, back, keys, wheel):
    """Prints the figures of the first run's tab that need no whole article (the opens so far
    for the ratios and the longest frame): printed before the whole HTML is taken, which a
    loaded machine may not finish at 5 MB."""
    opened = statistics.median(opens)
    print(f"open_longest_frame_ms_{label}: {max(stalls):.0f}  (opens: {[round(x) for x in stalls]})")
    print(f"select_all_copy_ms_{label}: {copy['ms']:.0f}  ({copy['chars']} characters; longest frame meanwhile {copy['longest']:.0f} ms)")
    print(f"select_all_copy_ratio_vs_open_{label}: {copy['ms'] / opened:.2f}")
    print(f"copy_has_chrome_{label}: {int(copy['chrome'])}")
    print(f"return_first_frame_right_{label}: {int(back['firstRight'])}")
    print(f"find_key_to_field_ms_{label}: {p95(keys):.0f}  (p95; keys: {[round(x) for x in keys]})")
    print(f"wheel_up_longest_frame_ms_{label}: {wheel['longest']:.0f}  (300 notches of 100 px up from 30 % in {wheel['ms']:.0f} ms)", flush=True)


def measure(work, label, kb, runs, limit, anchors):
    text = generate(work, kb * 1024, anchors)
    docs = []
    for run in range(runs):
        path = os.path.join(work, f"doc_{label}_{run}.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        docs.append(path)

    ours, first, bare, bare_screen, stalls = [], [], [], [], []
    second_first = back = strip = last_jump = annotate = copy = keys = wheel = close = close_small = None
    shift = None
    cold = cold_first_paints(work, label, docs[0], runs, limit)
    # The cold figures are printed as soon as they are known: a later step of a very large
    # size may fail (and end this size's measurement) without taking them along.
    print(f"first_paint_cold_ms_{label}: {statistics.median(cold):.0f}  (runs: {[round(x) for x in cold]})", flush=True)
    app = App(work, f"ours_{label}")
    try:
        for run, path in enumerate(docs):
            opened = app.run(OPEN_AND_PAINT, path, False, limit=limit)
            if opened["ms"] < 0:
                raise RuntimeError("the document did not paint within 15 min")
            if run == 0:
                web_rss = app.web_peak_mb()
                # Jumps in the complete article: the strip at 80 %, then the outline's last row.
                strip = app.run(JUMP, path, "strip", 0.8, limit=limit)
                last_jump = app.run(JUMP, path, "last", 0, limit=limit)
                # The place the tab is left at: a block inside the document, not at its top.
                app.run(JUMP, path, "strip", 0.45, limit=limit)
                left = app.run(TOP_BLOCK, path, None, limit=limit)
                # A second large tab beside the complete first one, then back to the first.
                # Before the finished HTML is taken: its typeset copy is garbage afterwards,
                # and collecting it would fall into these.
                second = path[:-3] + "_second.md"
                shutil.copyfile(path, second)
                second_first = app.run(OPEN_AND_PAINT, second, True, limit=limit)["firstPaint"]
                back = app.run(RETURN_TO_RELEASED, path, left["block"], limit=limit)
                shift = app.run(TOP_BLOCK, path, left["block"], limit=limit)["offset"] - left["offset"]
                app.run(CLOSE_AND_SETTLE, second, limit=limit)
                # Last, as it leaves the document annotated.
                annotate = app.run(ANNOTATE, path, limit=limit)
                app.run(SETTLE, limit=limit)
                copy = app.run(SELECT_ALL_COPY, limit=limit)
                app.run(SETTLE, limit=limit)
                keys = find_keys_to_field(app, "ultimate-sentinel", 0.08, limit)
                wheel = app.run(WHEEL_UP, 0.3, 300, 100, limit=limit)
                app.run(SETTLE, limit=limit)
            ours.append(opened["ms"])
            first.append(opened["firstPaint"])
            stalls.append(opened["maxStall"])
            # The first screen's reference in a settled page, before the whole HTML's typeset
            # copy is made (collecting that copy would fall into it).
            screen_html = app.run(FINISHED_HTML, path, True, limit=limit)
            app.run(SETTLE, limit=limit)
            bare_screen.append(app.run(BARE_PAINT, screen_html, False, limit=limit)["ms"])
            # The whole HTML puts all of a very large article in, and tearing that down takes the
            # engine seconds after the tab is closed: taken from the last run, it falls into none.
            if run == len(docs) - 1:
                # The figures against the first screen are known now; the whole HTML and its
                # references may take a loaded machine many minutes at 5 MB.
                if min(bare_screen) < 0:
                    raise RuntimeError("the bare page did not load within 2 min")
                print_places(label, text, bare_screen, second_first, back, shift, strip, last_jump, annotate)
                print_first_tab(label, ours, stalls, copy, back, keys, wheel)
                # Putting the whole article in takes far longer than the open at 5 MB on a loaded
                # machine (877 s at load 20-40, where the open took 35 s): a step limited as an
                # open is ended by the watchdog, which looked like the web process failing.
                started = time.monotonic()
                html = app.run(FINISHED_HTML, path, False, limit=WHOLE_LIMIT_TIMES * limit)
                print(f"whole_html_s_{label}: {time.monotonic() - started:.0f}  (the whole article put in, typeset and taken as HTML)", flush=True)
                # Closing the tab once its article is whole, against closing a small one.
                close = app.run(CLOSE_TIMED, path, limit=limit)["ms"]
                app.run(SETTLE, limit=limit)
                small = os.path.join(work, f"small_{label}.md")
                with open(small, "w", encoding="utf-8") as f:
                    f.write(section(1))
                app.run(OPEN_AND_PAINT, small, False, limit=limit)
                app.run(SETTLE, limit=limit)
                close_small = app.run(CLOSE_TIMED, small, limit=limit)["ms"]
                app.run(SETTLE, limit=limit)
            else:
                app.run(CLOSE_AND_SETTLE, path, limit=limit)
    finally:
        app.stop()
    if min(bare_screen) < 0:
        raise RuntimeError("the bare page did not load within 2 min")
    print(f"first_paint_cold_ratio_vs_bare_screen_{label}: {statistics.median(cold) / statistics.median(bare_screen):.2f}", flush=True)
    # The whole HTML's reference, each run in a fresh app that is ended with its container in
    # place: the engine's teardown of a multi-gigabyte bare page takes minutes (its allocator
    # returns the memory page by page) and would otherwise fall into the next measurement.
    bare_rss = 0
    for run in range(runs):
        reference = App(work, f"bare_{label}_{run}")
        try:
            bare.append(reference.run(BARE_PAINT, html, True, limit=limit)["ms"])
            if run == 0:
                bare_rss = reference.web_peak_mb()
        finally:
            reference.stop()

    if min(bare + bare_screen) < 0:
        raise RuntimeError("the bare page did not load within 2 min")
    median = statistics.median
    # Split editing entered on an unannotated copy, in an app of its own: an entry that does not
    # finish within three times the open is ended there and reported as such.
    split_limit = max(60, 3 * median(ours) / 1000)
    split_path = docs[0][:-3] + "_split.md"
    with open(split_path, "w", encoding="utf-8") as f:
        f.write(text)
    try:
        split_app = App(work, f"split_{label}")
        try:
            split_app.run(OPEN_AND_PAINT, split_path, False, limit=limit)
            split_enter = split_app.run(SPLIT_ENTER, split_path, limit=split_limit)
        finally:
            split_app.stop()
    except RuntimeError:
        split_enter = None
    print(f"document_bytes_{label}: {len(text.encode('utf-8'))}  finished_html_chars: {len(html)}")
    print(f"runs_{label}: {runs}  first_paint_ms: {[round(x) for x in first]}  open_ms: {[round(x) for x in ours]}  "
          f"bare_ms: {[round(x) for x in bare]}  bare_screen_ms: {[round(x) for x in bare_screen]}  bare_rss_mb: {bare_rss:.0f}")
    print(f"first_paint_ms_{label}: {median(first):.0f}")
    print(f"open_to_paint_ms_{label}: {median(ours):.0f}")
    print(f"web_rss_mb_{label}: {web_rss:.0f}")
    print(f"open_ratio_vs_bare_{label}: {median(ours) / median(bare):.2f}")
    print(f"first_paint_ratio_vs_bare_screen_{label}: {median(first) / median(bare_screen):.2f}")
    print(f"rss_ratio_vs_bare_{label}: {web_rss / bare_rss:.2f}")
    print(f"max_stall_ms_{label}: {median(stalls):.0f}  (runs: {[round(x) for x in stalls]})")
    print(f"close_ms_{label}: {close:.0f}  (a small tab: {close_small:.0f})")
    print(f"close_ratio_vs_small_{label}: {close / max(close_small, 1):.2f}")
    if split_enter is None:
        print(f"split_enter_ms_{label}: not finished within {split_limit:.0f} s (three times the open)")
        print(f"split_enter_ratio_vs_open_{label}: > 3")
    else:
        print(f"split_enter_ms_{label}: {split_enter['ms']:.0f}")
        print(f"split_enter_ratio_vs_open_{label}: {split_enter['ms'] / median(ours):.2f}")
    return median(ours)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="1024,5120", help="document sizes in KiB, comma-separated (1 MB and 5 MB by default)")
    parser.add_argument("--limit", type=int, default=600, help="seconds an open may take before its size is reported as not measured")
    parser.add_argument("--variants", default="plain,anchors",
                        help="plain: the generated document; anchors: the same with an HTML anchor before every heading")
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        # No display: the same run under a virtual one of its own.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    if not os.path.exists(BINARY):
        sys.exit("build first: make build")
    print(f"load_average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    work = tempfile.mkdtemp(prefix="norva-bench-open-")
    try:
        totals = {}
        for variant in options.variants.split(","):
            for kb in (int(x) for x in options.sizes.split(",")):
                size = f"{kb // 1024}mb" if kb % 1024 == 0 else f"{kb}kb"
                label = size if variant == "plain" else f"{size}_{variant}"
                try:
                    totals[label] = measure(work, label, kb, options.runs, options.limit, variant == "anchors")
                except (RuntimeError, OSError) as error:
                    print(f"not_measured_{label}: {error or type(error).__name__} (limit {options.limit} s per open)")
            suffix = "" if variant == "plain" else f"_{variant}"
            if f"1mb{suffix}" in totals and f"5mb{suffix}" in totals:
                print(f"open_5mb_over_1mb{suffix}: {totals['5mb' + suffix] / totals['1mb' + suffix]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load_average_after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
