#!/usr/bin/env bash
# PDF export of a generated 100-page document: export_pdf (staging, off-screen view, loaded
# message, print, bookmarks, clean-up) against a bare WebKitGTK print of the same page on the
# same A4 paper, both in this run. Checks that both PDFs have 100 pages, then prints
# "pdf_pages_per_s: X" (pages over our median time) and "pdf_ratio_vs_bare_print: Y" (our
# median time divided by the bare print's), both warm.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/out/cmake"
work="${NORVA_BENCH_DIR:-${TMPDIR:-/tmp}/norva-pdf-bench}"
runs="${RUNS:-5}"
pages=100

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
export WEBKIT_DISABLE_COMPOSITING_MODE=1

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target pdf_bench -j "$(nproc)" >/dev/null
runner="$build/bench/pdf_bench"
mkdir -p "$work"
# The engine's caches and storage go to folders of the run's own, not the user's.
for folder in config data cache state; do mkdir -p "$work/xdg/$folder"; done
export XDG_CONFIG_HOME="$work/xdg/config" XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache" XDG_STATE_HOME="$work/xdg/state"
page="$work/document.html"

# Laid-out A4 pages as the paginator leaves them: a heading, paragraphs, a code block and a
# table on each, the page background filled, and the heading list for the bookmarks.
python3 - "$page" "$pages" <<'PY'
import json, random, sys
out, pages = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261214)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(800)]
def para():
    return " ".join(rng.choice(words) for _ in range(rng.randint(40, 70)))
body, outline = [], []
for n in range(1, pages + 1):
    title = f"第 {n} 节 Section {n}"
    outline.append({"title": title, "level": 1 if n % 5 == 1 else 2, "page": n})
    rows = "".join(f"<tr><td>{rng.choice(words)}</td><td>{rng.randint(1, 9999)}</td></tr>" for _ in range(5))
    body.append(
        f'<div class="pdf-page"><div class="pdf-page-content"><h2>{title}</h2>'
        + "".join(f"<p>{para()}</p>" for _ in range(4))
        + f"<pre><code>for (let i = 0; i &lt; {n}; i++) {{ total += i; }}</code></pre>"
        + f"<table><tbody>{rows}</tbody></table></div>"
        + f'<div class="pdf-page-footer">{n} / {pages}</div></div>'
    )
html = f"""<!doctype html><html><head><meta charset="utf-8"><style>
html, body {{ margin: 0; padding: 0; }}
@media print {{ body {{ width: 793px; }} }}
.pdf-page {{ position: relative; height: 1123px; box-sizing: border-box; overflow: hidden; break-after: page;
  background: #fbf7ef; padding: 58px 58px 34px; font: 15px/1.7 sans-serif; color: #222;
  -webkit-print-color-adjust: exact; }}
.pdf-page:last-child {{ break-after: auto; }}
.pdf-page-content {{ height: 1015px; overflow: hidden; }}
.pdf-page-footer {{ position: absolute; bottom: 10px; left: 58px; right: 58px; height: 24px; text-align: center;
  font-size: 10px; border-top: 1px solid #ccc; }}
pre {{ background: #2b2b2b; color: #eee; padding: 10px; white-space: pre-wrap; }}
table {{ border-collapse: collapse; }} td {{ border: 1px solid #ccc; padding: 2px 8px; }}
</style><script>window.addEventListener('load', function () {{ window.__norvaOutline = {json.dumps(outline, ensure_ascii=False)}; }});</script>
</head><body>{''.join(body)}</body></html>"""
open(out, "w", encoding="utf-8").write(html)
PY

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours_times="$("$runner" ours "$page" "$work/ours.pdf" "$runs")"
bare_times="$("$runner" bare "$page" "$work/bare.pdf" "$runs")"

ours_pages="$(pdfinfo "$work/ours.pdf" | awk '/^Pages:/ { print $2 }')"
bare_pages="$(pdfinfo "$work/bare.pdf" | awk '/^Pages:/ { print $2 }')"
if [ "$ours_pages" != "$pages" ] || [ "$bare_pages" != "$pages" ]; then
  echo "page counts differ: ours $ours_pages, bare $bare_pages, expected $pages" >&2
  exit 1
fi
bookmarks="$(qpdf --json=2 --json-key=outlines "$work/ours.pdf" | python3 -c 'import json,sys
def count(items): return sum(1 + count(i["kids"]) for i in items)
print(count(json.load(sys.stdin)["outlines"]))')"
if [ "$bookmarks" != "$pages" ]; then
  echo "expected $pages bookmarks, found $bookmarks" >&2
  exit 1
fi

ours_median="$(echo "$ours_times" | median)"
bare_median="$(echo "$bare_times" | median)"
echo "ours_median_s: $ours_median"
echo "bare_print_median_s: $bare_median"
awk -v p="$pages" -v o="$ours_median" -v b="$bare_median" 'BEGIN {
  printf "pdf_pages_per_s: %.1f\n", p / o
  printf "pdf_ratio_vs_bare_print: %.2f\n", o / b
}'
