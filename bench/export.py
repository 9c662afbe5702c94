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
  export_ratio_vs_bare_print    export_pdf_ms over the bare print's median (goal <= 1.5)
  export_png_ms                 menu click on "export_image" to the written PNG (median)

Usage: bench/export.py [--runs N]   (needs a display; xvfb-run without one)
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
const [id, target, done] = arguments;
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
    if (performance.now() - t0 > 900000) return done({ error: 'time-out' });
    setTimeout(poll, 5);
  })();
});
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


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    return int(next(line.split()[1] for line in info.splitlines() if line.startswith("Pages:")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable, *sys.argv])
    os.environ["NORVA_SCRIPTED_DIALOGS"] = "1"
    os.environ["NORVA_RECORD_OPENER"] = "1"
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "pdf_bench", "-j", "2"], check=True, stdout=subprocess.DEVNULL)

    work = tempfile.mkdtemp(prefix="norva-export-bench-")
    try:
        doc = generate(work)
        app = bench_open.App(work, "app")
        try:
            if not app.driver.run_async(OPEN, doc):
                raise RuntimeError("the document did not render")
            pdf_ms, png_ms = [], []
            # One warm-up export of each kind first, not counted.
            for run in range(args.runs + 1):
                target = os.path.join(work, f"out{run}.pdf")
                result = app.driver.run_async(EXPORT, "export_pdf", target)
                if "error" in result:
                    raise RuntimeError(f"export_pdf: {result['error']}")
                if run > 0:
                    pdf_ms.append(result["ms"])
                pages = pdf_pages(target)
            for run in range(args.runs + 1):
                target = os.path.join(work, f"out{run}.png")
                result = app.driver.run_async(EXPORT, "export_image", target)
                if "error" in result:
                    raise RuntimeError(f"export_image: {result['error']}")
                if run > 0:
                    png_ms.append(result["ms"])
            html = app.driver.run_async(EXPORT_DOCUMENT)
            if isinstance(html, dict):
                raise RuntimeError(f"export document: {html['error']}")
        finally:
            app.stop()

        page = os.path.join(work, "export.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(html)
        runner = os.path.join(BUILD, "bench", "pdf_bench")
        bare_pdf = os.path.join(work, "bare.pdf")
        bare = subprocess.run([runner, "bare", page, bare_pdf, str(args.runs)], capture_output=True, text=True, check=True)
        bare_ms = [float(line) * 1000 for line in bare.stdout.split()]
        if pdf_pages(bare_pdf) != pages:
            raise RuntimeError(f"page counts differ: export {pages}, bare print {pdf_pages(bare_pdf)}")

        median = statistics.median
        print(f"runs: {args.runs}  export_pdf_ms: {[round(x) for x in pdf_ms]}  bare_print_ms: {[round(x) for x in bare_ms]}  "
              f"export_png_ms: {[round(x) for x in png_ms]}")
        print(f"export_pdf_ms: {median(pdf_ms):.0f}")
        print(f"export_pdf_pages: {pages}")
        print(f"export_ratio_vs_bare_print: {median(pdf_ms) / median(bare_ms):.2f}")
        print(f"export_png_ms: {median(png_ms):.0f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
