#!/usr/bin/env python3
"""Typing into split editing of a large document, end to end through the real app.

Generates a Markdown document (1 MB by default), starts out/norva with --automation under
WebKitWebDriver, enters split editing and types a 200-key burst into the middle of the
document with WebDriver key actions, in four parts with pauses longer than the preview's
delay, so that several preview refreshes happen while typing. The same burst is then typed
into a bare editor view of the same library (basic setup and Markdown only), scrolled to the cursor, holding the same
text, in the same page. For each key the page records the time from the key event to the
editor's update that holds it.

  split_typing_ms_per_key        mean key-to-update time in split editing
  split_typing_ratio_vs_bare_cm  that over the same in the bare view (goal <= 1.3)
  keystroke_to_preview_ms        from the last key's update until the preview shows it (goal <= 1000)

Usage: bench/editor.py [--kb SIZE]   (needs a display; run under xvfb-run without one)
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open import BINARY, launch, sections_document, shutdown  # noqa: E402

BURST = ("typed words in order 0123456789 " * 7)[:200]

# Installs a per-key timer into an editor view: key event time to the update holding the key.
INSTALL_TIMER = """
const [which, done] = arguments;
const t = window.__norvaTest;
t.editorLibrary().then((cm) => {
  const view = which === 'split' ? t.editors.activeMarkdownEditor() : window.__benchBare;
  const log = { keys: [], updates: [] };
  window.__benchLog = log;
  view.contentDOM.addEventListener('keydown', (e) => log.keys.push(e.timeStamp), true);
  view.dispatch({ effects: cm.StateEffect.appendConfig.of(cm.EditorView.updateListener.of((u) => {
    if (u.docChanged) log.updates.push(performance.now());
  })) });
  done(true);
});
"""

PLACE_CURSOR = """
const [which, line, done] = arguments;
const t = window.__norvaTest;
const view = which === 'split' ? t.editors.activeMarkdownEditor() : window.__benchBare;
const pos = view.state.doc.line(line + 1).from;
view.focus();
view.dispatch({ selection: { anchor: pos }, scrollIntoView: true });
setTimeout(() => done(pos), 300);
"""

MAKE_BARE = """
const [done] = arguments;
const t = window.__norvaTest;
t.editorLibrary().then((cm) => {
  const holder = document.createElement('div');
  holder.style.cssText = 'position:fixed;left:0;top:0;width:50vw;height:100vh;z-index:99999;background:#fff';
  document.body.appendChild(holder);
  window.__benchBare = cm.createBareMarkdownView(holder, t.shell.workspace.active.source);
  // The view scrolls inside the holder, so that the cursor is placed on screen, as in split
  // editing (a view as tall as its text would type far below the window: nothing it shows
  // changes and its parser never has to reach the cursor).
  window.__benchBare.dom.style.height = '100%';
  done(true);
});
"""

RESULT = """
const [done] = arguments;
const log = window.__benchLog;
const n = Math.min(log.keys.length, log.updates.length);
let sum = 0;
for (let i = 0; i < n; i++) sum += log.updates[i] - log.keys[i];
done({ n, keys: log.keys.length, updates: log.updates.length, mean: n ? sum / n : -1, last: log.updates[log.updates.length - 1] });
"""

# Notes when the preview first holds the needle, watching what is put into it (installed before
# typing, so that the time does not depend on when the next WebDriver command arrives).
WATCH_PREVIEW = """
const [needle, done] = arguments;
const article = document.querySelector('.preview-pane article');
window.__benchShown = null;
const observer = new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if ((node.textContent || '').includes(needle)) {
        window.__benchShown = performance.now();
        observer.disconnect();
        return;
      }
    }
  }
});
observer.observe(article, { childList: true, subtree: true });
done(true);
"""

PREVIEW_SHOWS = """
const [since, done] = arguments;
const started = performance.now();
(function poll() {
  if (window.__benchShown !== null) return done(window.__benchShown - since);
  if (performance.now() - started > 600000) return done(-1);
  setTimeout(poll, 5);
})();
"""


def type_burst(driver, text):
    """Key actions in pieces in which no key repeats (WebKitWebDriver drops a repeated key)."""
    pieces, piece = [], []
    for c in text:
        if c in piece:
            pieces.append(piece)
            piece = []
        piece.append(c)
    if piece:
        pieces.append(piece)
    for piece in pieces:
        actions = []
        for c in piece:
            actions += [{"type": "keyDown", "value": c}, {"type": "keyUp", "value": c}]
        driver.request("POST", f"/session/{driver.session}/actions", {"actions": [{"type": "key", "id": "kb", "actions": actions}]})
        driver.request("DELETE", f"/session/{driver.session}/actions")


def burst_in_parts(driver):
    for k in range(4):
        type_burst(driver, BURST[k * 50:(k + 1) * 50])
        time.sleep(0.7)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kb", type=int, default=1024, help="document size in KiB (1024 by default)")
    options = parser.parse_args()
    if not os.path.exists(BINARY):
        sys.exit("build first: make build")
    work = tempfile.mkdtemp(prefix="norva-bench-editor-")
    text, path, data_dir, runtime_dir = sections_document(work, options.kb, "Editing benchmark")
    lines = text.split("\n")
    middle = next(n for n in range(len(lines) // 2, len(lines)) if lines[n].startswith("Paragraph"))

    server, driver = launch(data_dir, runtime_dir, ["--automation", path])
    try:
        ready = """
const [done] = arguments;
(function poll() {
  const t = window.__norvaTest;
  if (t && t.shell && t.shell.started && document.querySelector('.content-wrap article h2')) {
    t.shell.prefs.setPref('autoSave', false);
    t.editors.enterSplitEdit().then(() => done(true));
  } else setTimeout(poll, 200);
})();
"""
        driver.run_async(ready)
        wait_editor = """
const [done] = arguments;
(function poll() {
  const t = window.__norvaTest;
  const preview = document.querySelector('.preview-pane article');
  if (t.editors.activeMarkdownEditor() && preview && preview.childElementCount > 10) done(true); else setTimeout(poll, 200);
})();
"""
        driver.run_async(wait_editor)
        driver.run_async(PLACE_CURSOR, "split", middle)
        driver.run_async(INSTALL_TIMER, "split")
        driver.run_async(WATCH_PREVIEW, BURST.strip())
        burst_in_parts(driver)
        ours = driver.run_async(RESULT)
        preview_ms = driver.run_async(PREVIEW_SHOWS, ours["last"])

        driver.run_async(MAKE_BARE)
        driver.run_async(PLACE_CURSOR, "bare", middle)
        driver.run_async(INSTALL_TIMER, "bare")
        burst_in_parts(driver)
        bare = driver.run_async(RESULT)

        print(f"document_bytes: {len(text.encode('utf-8'))}")
        print(f"keys: split {ours['keys']}/{ours['updates']}  bare {bare['keys']}/{bare['updates']}")
        print(f"bare_cm_ms_per_key: {bare['mean']:.2f}")
        print(f"split_typing_ms_per_key: {ours['mean']:.2f}")
        print(f"split_typing_ratio_vs_bare_cm: {ours['mean'] / bare['mean']:.2f}")
        print(f"keystroke_to_preview_ms: {preview_ms:.0f}")
    finally:
        shutdown(server, driver)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
