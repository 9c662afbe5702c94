#!/usr/bin/env bash
# Decoding a 32 MiB GB18030 file: read_text_file against iconv -f GB18030 -t UTF-8. Checks
# that both give the same text, then prints "decode_ratio_vs_iconv: X" last: our median time
# divided by iconv's, both warm (each run is a whole process writing the text to a file).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="${NORVA_BENCH_DIR:-${TMPDIR:-/tmp}/norva-decode-bench}"
runner="$(build_runner)"
mkdir -p "$work"
input="$work/gb18030.txt"

if [ ! -f "$input" ]; then
  # Chinese prose with ASCII words, numbers and punctuation, converted by iconv itself so
  # both decoders read characters they map alike; cut to just under 32 MiB at a line end.
  python3 - "$work/source.txt" <<'PY'
import random, sys
rng = random.Random(20261214)
common = [chr(c) for c in range(0x4E00, 0x4E00 + 3500)]
punct = "，。、；：？！“”（）《》"
words = ["Markdown", "note", "2026", "GB18030", "text", "v0.7", "README"]
lines, size = [], 0
while size < 33_000_000:
    parts = []
    for _ in range(rng.randint(4, 14)):
        r = rng.random()
        if r < 0.75:
            parts.append("".join(rng.choice(common) for _ in range(rng.randint(2, 8))))
        elif r < 0.9:
            parts.append(rng.choice(punct))
        else:
            parts.append(" " + rng.choice(words) + " ")
    line = "".join(parts)
    lines.append(line)
    size += len(line.encode("utf-8")) * 2 // 3 + 1
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
  iconv -f UTF-8 -t GB18030 "$work/source.txt" >"$input.tmp"
  # Cut below the limit at a line break, so no character is cut in two.
  python3 - "$input.tmp" "$input" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()[:33550000]
open(sys.argv[2], "wb").write(data[: data.rindex(b"\n") + 1])
PY
  rm -f "$input.tmp" "$work/source.txt"
fi
echo "input: $(stat -c %s "$input") bytes (limit 33554432)"

encoding=$("$runner" decode "$input" "$work/ours.txt" 2>&1 >/dev/null)
iconv -f GB18030 -t UTF-8 "$input" >"$work/iconv.txt"
[ "$encoding" = "GB18030" ] || { echo "read_text_file chose $encoding" >&2; exit 1; }
cmp "$work/ours.txt" "$work/iconv.txt" || { echo "the decoded texts differ" >&2; exit 1; }
echo "both decoded $(stat -c %s "$work/ours.txt") bytes of UTF-8 alike"

read -r t_ours t_iconv < <(BENCH_OUT_2="$work/iconv.txt" medians "$runner" decode "$input" "$work/ours.txt" -- \
  iconv -f GB18030 -t UTF-8 "$input")
echo "norva: ${t_ours}s  iconv: ${t_iconv}s  (median of $bench_runs warm runs)"
ratio decode_ratio_vs_iconv "$t_ours" "$t_iconv"
