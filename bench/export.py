#!/usr/bin/env python3
"""PDF and long-image export of a ~100-page document, end to end through the real app.

Generates a Markdown document of about 100 A4 pages (headings, paragraphs, inline and display
maths, code, tables, local images), opens it in out/norva (--automation, scripted save
dialogs), and times a native menu click on "export_pdf" until the PDF is finished (the
overlay gone, the file written), median of the runs. The reference is a bare WebKitGTK print
of the very export document the app's builder makes in the same run (bench/pdf_bench bare: a
new off-screen 793x1123 view loads the file and prints it on the same A4 paper). Prints:

  export_pdf_ms                 menu click to finished PDF (median)
  export_pdf_pages              pages of the exported PDF
  export_ratio_vs_bare_print    export_pdf_ms over the bare print's median (goal <= 1.2)
  export_png_ms                 menu click on "export_image" to the written PNG (median of
                                --png-runs, 1 by default, the first one cold: minutes each)
  png_max_stall_ms              the longest gap between two animation frames of the page while
                                the long image is made (largest of the runs; goal <= 200)
  png_ratio_vs_bare_canvas      export_png_ms over a bare drawing of the same document in the
                                same run (goal <= 1.3): a page of its own holding only the
                                document and the app's style sheets, its long-image slices
                                (8192 device px at the export's scale) drawn by the same
                                html2canvas onto one canvas and encoded with toBlob

  png_ratio_vs_bare_canvas_tall_block, png_max_stall_ms_tall_block
                                the same two for a short document holding one 420-line
                                code block (with a formula, a table and an image), exported
                                cold as well, in the same app after the first document

With --kb SIZE, the PDF alone of a large document instead: the open benchmark's generated
document of that size (sections with maths, code, tables and images), opened whole, exported
through the menu and printed bare the same way; names end in _<size>mb (or _<size>kb):

  export_pdf_ms_1mb, export_pdf_pages_1mb, bare_print_ms_1mb
  export_pdf_ratio_vs_bare_print_1mb   export over the bare print (goal <= 1.2)

With --case tall, the tall-block document's two figures alone (with its export and bare canvas
times), in an app of its own: a cold first long image, --png-runs times.

Usage: bench/export.py [--runs N] [--png-runs N] [--kb SIZE] [--case tall]   (needs a display; xvfb-run without one)
"""

import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "out", "cmake")

# The app driver of the open benchmark (WebKitWebDriver over HTTP, the page-start wait).
_spec = importlib.util.spec_from_file_location("bench_open", os.path.join(ROOT, "bench", "open.py"))
bench_open = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench_open)

SECTIONS = 130
IMAGES = 12
# How long the export of a large document may take in this benchmark (an hour).
LARGE_EXPORT_LIMIT_S = 3600


def section(i):
    image = f"![figure {i}](images/fig{i % IMAGES}.png)\n\n" if i % 4 == 0 else ""
    words = " ".join(f"word{(i * 7 + k) % 97}" for k in range(70))
    return (
        f"## Section {i}\n\n"
        f"Paragraph {i}: {words}, with inline maths $x_{i} = \\frac{{a+{i}}}{{b}}$ and 中文混排的文字。\n\n"
        f"{image}"
        f"$$\n\\sum_{{k=1}}^{{{i + 1}}} k^2 = \\frac{{n(n+1)(2n+1)}}{{6}}\n$$\n\n"
        "```python\n"
        f"def f_{i}(x):\n    total = 0\n    for k in range(x):\n        total += k * {i}\n    return total\n"
        "```\n\n"
        "| Name | Value | Note |\n|---|---:|---|\n"
        + "".join(f"| row {r} | {i * r} | cell {r} of section {i} |\n" for r in range(5))
        + "\n"
    )


def generate(folder):
    os.makedirs(os.path.join(folder, "images"), exist_ok=True)
    for n in range(IMAGES):
        png = bench_open.tiny_png((n * 37) % 256, (n * 91) % 256, 128)
        with open(os.path.join(folder, "images", f"fig{n}.png"), "wb") as f:
            f.write(png)
    path = os.path.join(folder, "long.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write("# Export benchmark\n\n" + "".join(section(i) for i in range(SECTIONS)))
    return path


def tall_block_document(folder):
    """A short document whose middle is one 420-line code block; answers its path."""
    code = "\n".join(f'const value{i} = compute({i}, "line {i}");' for i in range(420))
    rows = "".join(f"| row {i} | {i * i} |\n" for i in range(30))
    path = os.path.join(folder, "tall.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write("# Tall block\n\nInline maths $a^2+b^2=c^2$ and **bold** text.\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n"
                f"## Code\n\n```js\n{code}\n```\n\n## Table\n\n| name | value |\n|------|-------|\n{rows}\n"
                "## Image\n\n![picture](images/fig0.png)\n\n中文段落用于测试混排的文字。\n")
    return path


def tall_block_figures(app, work, png_runs):
    """The long image of the tall-block document against its bare canvas, in the open app;
    answers (export ms list, longest stalls, bare canvas ms)."""
    if not app.driver.run_async(OPEN, tall_block_document(work)):
        raise RuntimeError("the tall-block document did not render")
    stalls = []
    png_ms, _ = timed_exports(app, "export_image", work, "png", png_runs, warm_up=False, stalls=stalls)
    bare = app.driver.run_async(BARE_CANVAS, html2canvas_chunk())
    if "error" in bare:
        raise RuntimeError(f"bare canvas: {bare['error']}")
    return png_ms, stalls, bare["ms"]


# Opens the document and waits until it is rendered with its maths and images.
OPEN = """
const [path, done] = arguments;
const shell = window.__norvaTest.shell;
shell.prefs.setPref('autoOpenAfterExport', false);
shell.workspace.openDocument(path).then(() => {
  const start = Date.now();
  (function poll() {
    const tab = shell.workspace.active;
    const article = tab && document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
    const images = article ? [...article.querySelectorAll('img')] : [];
    if (article && tab.html && tab.renderProgress == null && article.querySelector('.katex-display') &&
        images.length > 0 && images.every((img) => img.complete)) return done(true);
    if (Date.now() - start > 300000) return done(false);
    setTimeout(poll, 50);
  })();
});
"""

# A native menu click on `id` with the save dialog answering `target`; done when the export
# has ended: its busy overlay (if any) gone and the saved flash or an error shown.
EXPORT = """
const [id, target, limitMs, done] = arguments;
const t = window.__norvaTest;
const shell = t.shell;
shell.saveFlash.clear();
shell.showError('');
t.invoke('plugin:test|push_dialog_answer', { answer: target }).then(() => {
  const t0 = performance.now();
  t.invoke('plugin:test|menu_click', { id });
  (function poll() {
    if (shell.errorText) return done({ error: shell.errorText });
    if (shell.saveFlash.text && !shell.busy.pdf) return done({ ms: performance.now() - t0 });
    if (performance.now() - t0 > limitMs) return done({ error: 'time-out' });
    setTimeout(poll, 5);
  })();
});
"""

# The animation-frame gaps while the page works: started before an export, read after it.
WATCH_FRAMES = """
const t = window.__norvaTest;
t.frameGaps = { longest: 0, on: true };
let last = performance.now();
(function tick(now) {
  if (now !== undefined) { t.frameGaps.longest = Math.max(t.frameGaps.longest, now - last); last = now; }
  if (t.frameGaps.on) requestAnimationFrame(tick);
})();
"""
FRAME_GAP = """
const t = window.__norvaTest;
t.frameGaps.on = false;
return t.frameGaps.longest;
"""

# The bare reference of the long image: a frame of its own holding only the document (as the
# export copies it: the reading view's controls and the formulas' hidden MathML left out) and
# the page's style sheets; the slices of the export's plan drawn by the same html2canvas chunk
# onto one canvas, encoded with toBlob. Answers the time in ms.
BARE_CANVAS = """
const [chunk, done] = arguments;
(async () => {
  const h2c = (await import(chunk)).default;
  const t = window.__norvaTest;
  const tab = t.shell.workspace.active;
  const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
  const palette = t.themes.colors(t.themes.current);
  const width = article.getBoundingClientRect().width;
  const copy = article.cloneNode(true);
  for (const e of copy.querySelectorAll('button.copy-btn, .mermaid-toolbar, .drawio-toolbar, .inline-bar, .tbl-bar, .katex-mathml')) e.remove();
  copy.style.cssText += `;box-sizing:border-box;max-width:none;margin:0;width:${width}px`;
  let css = '';
  for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) css += rule.cssText + '\\n';
  const frame = document.createElement('iframe');
  frame.style.cssText = `position:absolute;left:-99999px;top:0;width:${width}px;height:800px;border:0`;
  document.body.appendChild(frame);
  const bare = frame.contentDocument;
  bare.open();
  bare.write(`<!doctype html><html class="${document.documentElement.className}" style="${document.documentElement.getAttribute('style') || ''}"><head><style>${css}</style></head>` +
             `<body class="${document.body.className}" data-theme="${document.body.getAttribute('data-theme') || ''}" style="margin:0"></body></html>`);
  bare.close();
  // In a box of the reading view's class, whose rules for the document then apply.
  const view = bare.createElement('div');
  view.className = 'content-wrap';
  bare.body.appendChild(view);
  view.appendChild(bare.importNode(copy, true));
  const target = view.firstElementChild;
  await Promise.all([...target.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
  const height = target.getBoundingClientRect().height + 40;
  let scale = 2;
  const fits = (k) => Math.ceil(width * k) <= 65535 && Math.ceil(height * k) <= 65535 && Math.ceil(width * k) * Math.ceil(height * k) <= 268435456;
  while (scale > 0.25 && !fits(scale)) scale /= 2;
  const step = Math.floor(8192 / scale);
  const t0 = performance.now();
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(width * scale);
  canvas.height = Math.ceil(height * scale);
  const ctx = canvas.getContext('2d');
  for (let top = 0; top < height; top += step) {
    const part = await h2c(target, { scale, backgroundColor: palette.bg, useCORS: true, logging: false, width, height: Math.min(step, height - top), y: top });
    ctx.drawImage(part, 0, Math.round(top * scale));
  }
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  const ms = performance.now() - t0;
  frame.remove();
  done(blob && blob.size > 0 ? { ms } : { error: 'empty PNG' });
})().catch((error) => done({ error: String(error) }));
"""

# The paginated export document of the active tab, as the PDF export builds it.
EXPORT_DOCUMENT = """
const [done] = arguments;
const t = window.__norvaTest;
const tab = t.shell.workspace.active;
const article = document.querySelector(`article.markdown-body[data-tab-id="${tab.id}"]`);
const p = t.shell.prefs.prefs;
t.exporter.pages.buildExportPage({
  bodyHtml: article.innerHTML, theme: t.themes.current, title: tab.fileName, mdPath: tab.filePath,
  embedImages: true, paginate: true, brandMark: true,
  pdfOpts: { allowTableBreak: p.pdfTableBreak, repeatTableHeader: p.pdfRepeatHeader, h1PageBreak: p.pdfH1PageBreak,
             h2PageBreak: p.pdfH2PageBreak, h3PageBreak: p.pdfH3PageBreak },
}).then((html) => done(html), (error) => done({ error: String(error) }));
"""


PRINT_GUARD = ("@media print{html,body{height:auto!important}html{overflow:hidden!important}"
               "body{position:relative!important;width:793px!important;overflow:hidden!important}}")


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    return int(next(line.split()[1] for line in info.splitlines() if line.startswith("Pages:")))


def run_sync(app, script):
    driver = app.driver
    return driver.request("POST", f"/session/{driver.session}/execute/sync", {"script": script, "args": []})["value"]


def timed_exports(app, menu_id, work, extension, runs, warm_up, stalls=None, limit_s=900):
    """Times `runs` exports through the menu id, after one uncounted warm-up when asked;
    answers the times and the files. With `stalls` (a list), the longest gap between animation
    frames of each counted run is added to it. An export taking longer than `limit_s` fails."""
    times, targets = [], []
    first = 0 if warm_up else 1
    for run in range(first, runs + 1):
        target = os.path.join(work, f"out{run}.{extension}")
        if stalls is not None:
            run_sync(app, WATCH_FRAMES)
        result = app.driver.run_async(EXPORT, menu_id, target, limit_s * 1000, timeout=limit_s + 60)
        if "error" in result:
            raise RuntimeError(f"{menu_id}: {result['error']}")
        if run > 0:
            times.append(result["ms"])
            targets.append(target)
            if stalls is not None:
                stalls.append(run_sync(app, FRAME_GAP))
    return times, targets


def html2canvas_chunk():
    """The page path of the built html2canvas chunk (its name carries a hash)."""
    folder = os.path.join(ROOT, "build", "_app", "immutable", "chunks")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            if "foreignObjectRendering" in f.read():
                return f"/_app/immutable/chunks/{name}"
    raise RuntimeError("no html2canvas chunk in build/")


def bare_print(work, html, runs):
    """The bare WebKitGTK print of an export document (with the export views' print guard);
    answers the times in ms and the written PDF."""
    # The export views print with this guard (src/export/export_host.cpp): without it the
    # app's fixed-height body would print one page. The bare print gets it too.
    page = os.path.join(work, "export.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(html.replace("</head>", f"<style>{PRINT_GUARD}</style></head>", 1))
    runner = os.path.join(BUILD, "bench", "pdf_bench")
    bare_pdf = os.path.join(work, "bare.pdf")
    bare = subprocess.run([runner, "bare", page, bare_pdf, str(runs)], capture_output=True, text=True, check=True)
    return [float(line) * 1000 for line in bare.stdout.split()], bare_pdf


def large_pdf_figures(work, kb, runs):
    """The PDF export of a large generated document against its bare print."""
    label = f"{kb // 1024}mb" if kb % 1024 == 0 else f"{kb}kb"
    folder = os.path.join(work, "doc")
    doc = os.path.join(folder, "large.md")
    text = bench_open.generate(folder, kb * 1024)
    with open(doc, "w", encoding="utf-8") as f:
        f.write(text)
    # The figure is the time the export takes, however long: the app's own limit on the print
    # (an automation knob) and the driver's wait are lifted past it.
    os.environ["NORVA_EXPORT_TIMEOUT_MS"] = str(LARGE_EXPORT_LIMIT_S * 1000)
    app = bench_open.App(work, "app")
    try:
        if not app.driver.run_async(OPEN, doc):
            raise RuntimeError("the document did not render")
        app.driver.request("POST", f"/session/{app.driver.session}/timeouts", {"script": (LARGE_EXPORT_LIMIT_S + 30) * 1000})
        # The export takes the whole article: the parts a large one holds back go in first.
        pdf_ms, targets = timed_exports(app, "export_pdf", work, "pdf", runs, warm_up=False, limit_s=LARGE_EXPORT_LIMIT_S)
        pages = pdf_pages(targets[-1])
        html = app.driver.run_async(EXPORT_DOCUMENT)
        if isinstance(html, dict):
            raise RuntimeError(f"export document: {html['error']}")
    finally:
        app.stop()
    bare_ms, bare_pdf = bare_print(work, html, runs)
    if pdf_pages(bare_pdf) != pages:
        raise RuntimeError(f"page counts differ: export {pages}, bare print {pdf_pages(bare_pdf)}")
    median = statistics.median
    print(f"document_bytes_{label}: {len(text.encode('utf-8'))}  runs: {runs}  export_pdf_ms: {[round(x) for x in pdf_ms]}  bare_print_ms: {[round(x) for x in bare_ms]}")
    print(f"export_pdf_ms_{label}: {median(pdf_ms):.0f}")
    print(f"export_pdf_pages_{label}: {pages}")
    print(f"bare_print_ms_{label}: {median(bare_ms):.0f}")
    print(f"export_pdf_ratio_vs_bare_print_{label}: {median(pdf_ms) / median(bare_ms):.2f}")


def print_tall_block(tall_ms, tall_stalls, tall_bare):
    median = statistics.median
    print(f"export_png_ms_tall_block: {median(tall_ms):.0f}  bare_canvas_ms_tall_block: {tall_bare:.0f}")
    print(f"png_max_stall_ms_tall_block: {max(tall_stalls):.0f}")
    print(f"png_ratio_vs_bare_canvas_tall_block: {median(tall_ms) / tall_bare:.2f}")


def tall_block_only(work, png_runs):
    """The tall-block figures in an app of their own (its images generated as for the long document)."""
    generate(work)
    app = bench_open.App(work, "app")
    try:
        tall = tall_block_figures(app, work, png_runs)
    finally:
        app.stop()
    print_tall_block(*tall)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--png-runs", type=int, default=1)
    parser.add_argument("--kb", type=int, default=0, help="the PDF of a generated document of this size only")
    parser.add_argument("--case", choices=["all", "tall"], default="all", help="tall: the tall-block long image only")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable, *sys.argv])
    os.environ["NORVA_SCRIPTED_DIALOGS"] = "1"
    os.environ["NORVA_RECORD_OPENER"] = "1"
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "pdf_bench", "-j", "2"], check=True, stdout=subprocess.DEVNULL)

    work = tempfile.mkdtemp(prefix="norva-export-bench-")
    if args.case == "tall":
        try:
            tall_block_only(work, args.png_runs)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    if args.kb:
        try:
            large_pdf_figures(work, args.kb, args.runs)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    try:
        doc = generate(work)
        app = bench_open.App(work, "app")
        try:
            if not app.driver.run_async(OPEN, doc):
                raise RuntimeError("the document did not render")
            pdf_ms, targets = timed_exports(app, "export_pdf", work, "pdf", args.runs, warm_up=True)
            pages = pdf_pages(targets[-1])
            # A long image of this document takes minutes: timed cold (its renderer loads on
            # first use), args.png_runs times.
            stalls = []
            png_ms, _ = timed_exports(app, "export_image", work, "png", args.png_runs, warm_up=False, stalls=stalls)
            bare_png = app.driver.run_async(BARE_CANVAS, html2canvas_chunk())
            if "error" in bare_png:
                raise RuntimeError(f"bare canvas: {bare_png['error']}")
            html = app.driver.run_async(EXPORT_DOCUMENT)
            if isinstance(html, dict):
                raise RuntimeError(f"export document: {html['error']}")
            try:
                tall = tall_block_figures(app, work, args.png_runs)
            except (RuntimeError, OSError) as error:
                tall = None
                print(f"not_measured_png_tall_block: {error}")
        finally:
            app.stop()

        bare_ms, bare_pdf = bare_print(work, html, args.runs)
        if pdf_pages(bare_pdf) != pages:
            raise RuntimeError(f"page counts differ: export {pages}, bare print {pdf_pages(bare_pdf)}")

        median = statistics.median
        print(f"runs: {args.runs}/{args.png_runs}  export_pdf_ms: {[round(x) for x in pdf_ms]}  bare_print_ms: {[round(x) for x in bare_ms]}  "
              f"export_png_ms: {[round(x) for x in png_ms]}  bare_canvas_ms: {round(bare_png['ms'])}")
        print(f"export_pdf_ms: {median(pdf_ms):.0f}")
        print(f"export_pdf_pages: {pages}")
        print(f"export_ratio_vs_bare_print: {median(pdf_ms) / median(bare_ms):.2f}")
        print(f"export_png_ms: {median(png_ms):.0f}")
        print(f"png_max_stall_ms: {max(stalls):.0f}")
        print(f"png_ratio_vs_bare_canvas: {median(png_ms) / bare_png['ms']:.2f}")
        if tall:
            print_tall_block(*tall)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
