#!/usr/bin/env python3
"""Opening a large document, end to end through the real app.

Generates a 1 MB Markdown document (headings, tables, code, inline and display maths, local
images), starts out/norva with --automation under WebKitWebDriver, and measures in the page:

  open_to_paint_ms    from the open request ("open-file-in-tab") to the document's article
                      painted with its images resolved and loaded (median of several runs);
  open_ratio_vs_bare  that time over loading the same rendered HTML, with the same style
                      sheets, into a bare container of the same page and engine in the same run.

Usage: bench/open.py [--runs N] [--kb SIZE]   (needs a display; run under xvfb-run without one)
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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "out", "norva")
TARGET_BYTES = 1024 * 1024
IMAGES = 40


def tiny_png(r, g, b):
    """A 4x4 PNG of one colour."""
    raw = b"".join(b"\x00" + bytes([r, g, b]) * 4 for _ in range(4))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def section(i):
    image = f"![figure {i}](images/fig{i % IMAGES}.png)\n\n" if i % 10 == 0 else ""
    return (
        f"## Section {i}: measuring the reader\n\n"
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


def generate(folder, target_bytes=TARGET_BYTES):
    os.makedirs(os.path.join(folder, "images"), exist_ok=True)
    for n in range(IMAGES):
        with open(os.path.join(folder, "images", f"fig{n}.png"), "wb") as f:
            f.write(tiny_png((n * 37) % 256, (n * 91) % 256, 128))
    parts = ["# Benchmark document\n\n"]
    size = len(parts[0])
    i = 0
    while size < target_bytes:
        text = section(i)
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

    def run_async(self, script, *args):
        reply = self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})
        return reply["value"]

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass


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

# Opens a path through the page's own open-file event and waits until the new article is in
# the page with every image settled, then for two frames (the first paint after it).
OPEN_AND_PAINT = """
const [path, done] = arguments;
const known = new Set([...document.querySelectorAll('article.markdown-body')].map((a) => a.dataset.tabId));
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const settled = (img) => img.complete && /^(asset:|data:|https?:)/i.test(img.getAttribute('src') || '') || img.classList.contains('img-error');
const t0 = performance.now();
window.__norvaTest.invoke('plugin:event|emit', { event: 'open-file-in-tab', payload: path });
(function poll() {
  const article = [...document.querySelectorAll('article.markdown-body')].find((a) => !known.has(a.dataset.tabId));
  if (article && article.childElementCount > 0 && [...article.querySelectorAll('img')].every(settled)) {
    frames().then(() => done({ ms: performance.now() - t0, html: article.innerHTML, images: article.querySelectorAll('img').length }));
  } else if (performance.now() - t0 > 900000) done({ ms: -1 });
  else setTimeout(poll, 2);
})();
"""

# Loads the rendered HTML into a bare container of the same page and engine (the app's
# navigation policy keeps frames from loading other documents), with the page's own styles,
# and waits for its images and two frames.
BARE_PAINT = """
const [html, done] = arguments;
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
      holder.remove();
      done({ ms });
    });
  } else if (performance.now() - t0 > 120000) done({ ms: -1 });
  else setTimeout(poll, 2);
})();
"""

def launch(data_dir, runtime_dir, args):
    """Starts WebKitWebDriver and the app with its own data folders; returns (server, driver)."""
    env = dict(os.environ, NORVA_DATA_DIR=data_dir, NORVA_CACHE_DIR=os.path.join(data_dir, ".cache"),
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--kb", type=int, default=TARGET_BYTES // 1024, help="document size in KiB (1024 by default)")
    options = parser.parse_args()
    if not os.path.exists(BINARY):
        sys.exit("build first: make build")

    work = tempfile.mkdtemp(prefix="norva-bench-open-")
    data_dir = os.path.join(work, "data")
    runtime_dir = os.path.join(work, "run")
    os.makedirs(runtime_dir, mode=0o700)
    text = generate(work, options.kb * 1024)
    docs = []
    for run in range(options.runs):
        path = os.path.join(work, f"doc{run}.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        docs.append(path)

    server, driver = launch(data_dir, runtime_dir, ["--automation"])
    try:
        warm = os.path.join(work, "warm.md")
        with open(warm, "w", encoding="utf-8") as f:
            f.write(section(1))
        if not driver.run_async(WAIT_FOR_PAGE, warm):
            sys.exit("the page did not start")
        ours, bare = [], []
        for path in docs:
            opened = driver.run_async(OPEN_AND_PAINT, path)
            if opened["ms"] < 0:
                sys.exit("the document did not paint within 15 min")
            ours.append(opened["ms"])
            loaded = driver.run_async(BARE_PAINT, opened["html"])
            if loaded["ms"] < 0:
                sys.exit("the bare page did not load within 2 min")
            bare.append(loaded["ms"])
        print(f"document_bytes: {len(text.encode('utf-8'))}")
        print(f"runs: {len(ours)}  ours_ms: {[round(x) for x in ours]}  bare_ms: {[round(x) for x in bare]}")
        median_ours = statistics.median(ours)
        median_bare = statistics.median(bare)
        print(f"open_to_paint_ms: {median_ours:.0f}")
        print(f"open_ratio_vs_bare: {median_ours / median_bare:.2f}")
    finally:
        driver.stop()
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
