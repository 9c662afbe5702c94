#!/usr/bin/env bash
# Folder search against ripgrep on a generated corpus: 10,000 Markdown files (about 100 MB)
# in nested folders, plus text files that must not be searched. Both tools look for the same
# literal keyword, case-insensitive, in Markdown files only; the keyword occurs in fewer than
# 500 lines, so both read the whole tree. Prints "search_ratio_vs_rg: X" last: our median
# time divided by ripgrep's, both warm.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
corpus="${NORVA_BENCH_CORPUS:-${TMPDIR:-/tmp}/norva-search-corpus}"
keyword="zephyrquill"

command -v rg >/dev/null || { echo "ripgrep (rg) is needed: apt-get install ripgrep" >&2; exit 1; }
runner="$(build_runner)"

if [ ! -f "$corpus/.complete" ]; then
  rm -rf "$corpus"
  python3 - "$corpus" "$keyword" <<'PY'
import os, random, sys
root, keyword = sys.argv[1], sys.argv[2]
rng = random.Random(20261214)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(4000)]
cjk = [chr(c) for c in range(0x4E00, 0x4E00 + 2000)]
def line():
    kind = rng.random()
    text = " ".join(rng.choice(words) for _ in range(rng.randint(3, 16)))
    if kind < 0.05: return "## " + text.title()
    if kind < 0.25: return "- " + text
    if kind < 0.30: return "".join(rng.choice(cjk) for _ in range(rng.randint(5, 30)))
    if kind < 0.33: return ""
    return text.capitalize() + "."
pool = [line() for _ in range(20000)]
hits = 0
for n in range(10000):
    folder = os.path.join(root, f"d{n % 10}", f"e{n // 10 % 10}", f"f{n // 100 % 10}")
    os.makedirs(folder, exist_ok=True)
    lines = rng.choices(pool, k=rng.randint(100, 260))
    if n % 29 == 0:
        at = rng.randrange(len(lines))
        case = rng.choice([keyword, keyword.upper(), keyword.capitalize()])
        lines[at] = lines[at] + " " + case + " note"
        hits += 1
    ending = "\r\n" if n % 7 == 0 else "\n"
    with open(os.path.join(folder, f"note{n}.md"), "w", newline="") as f:
        f.write(ending.join(lines) + ending)
    if n % 50 == 0:
        with open(os.path.join(folder, f"skip{n}.txt"), "w") as f:
            f.write(keyword + "\n")
open(os.path.join(root, ".complete"), "w").write(str(hits))
PY
fi
echo "corpus: $(find "$corpus" -name '*.md' | wc -l) Markdown files, $(du -sm "$corpus" | cut -f1) MB, $(cat "$corpus/.complete") keyword lines"

ours() { "$runner" search "$corpus" "$keyword" 2>/dev/null; }
theirs() { rg --no-ignore --hidden --no-heading --with-filename -n -i -F -g '*.md' "$keyword" "$corpus"; }

# Same lines from both (ripgrep keeps the "\r" of CRLF lines; the search reports lines without it).
ours | sort >"${TMPDIR:-/tmp}/norva-search-ours.txt"
theirs | sed 's/\r$//' | sort >"${TMPDIR:-/tmp}/norva-search-rg.txt"
if ! cmp -s "${TMPDIR:-/tmp}/norva-search-ours.txt" "${TMPDIR:-/tmp}/norva-search-rg.txt"; then
  echo "the two searches found different lines" >&2
  diff "${TMPDIR:-/tmp}/norva-search-ours.txt" "${TMPDIR:-/tmp}/norva-search-rg.txt" | head >&2
  exit 1
fi
if grep -q '^truncated$' "${TMPDIR:-/tmp}/norva-search-ours.txt"; then
  echo "the keyword must occur in fewer than 500 lines" >&2
  exit 1
fi
echo "both found $(wc -l <"${TMPDIR:-/tmp}/norva-search-ours.txt") lines"

read -r t_ours t_rg < <(medians "$runner" search "$corpus" "$keyword" -- \
  rg --no-ignore --hidden --no-heading --with-filename -n -i -F -g '*.md' "$keyword" "$corpus")
echo "norva: ${t_ours}s  ripgrep: ${t_rg}s  (median of $bench_runs warm runs)"
ratio search_ratio_vs_rg "$t_ours" "$t_rg"
