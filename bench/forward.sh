#!/usr/bin/env bash
# A second launch that only hands its file to the running copy, beside a bare GTK start (a
# program that opens the display with GTK and ends), both timed by hyperfine in the same run.
# Prints the medians and their ratio (forward_vs_bare_gtk: below 1 is faster than a bare start).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@"
fi
bin="$root/out/norva"
ref="$root/out/cmake/bench/gtk_start_bench"
runs="${RUNS:-30}"

work="$(mktemp -d)"
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/data" "$work/xdg-data" "$work/xdg-config"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" NORVA_DATA_DIR="$work/data" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
printf '# forwarded\n' >"$work/doc.md"

# The running copy; a launch forwards once its socket exists (it listens from then on).
"$bin" "$work/doc.md" 2>/dev/null &
first=$!
for _ in $(seq 600); do
  [ -S "$work/run/com.norva.app-siw.sock" ] && break
  sleep 0.05
done
[ -S "$work/run/com.norva.app-siw.sock" ] || { echo "the first copy did not start" >&2; exit 1; }

hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$work/times.json" \
  -n forward "$bin $work/doc.md" -n bare_gtk "$ref" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
forward, bare = results["forward"]["median"], results["bare_gtk"]["median"]
print(f"forward_median_ms: {forward * 1000:.1f}")
print(f"bare_gtk_median_ms: {bare * 1000:.1f}")
print(f"forward_vs_bare_gtk: {forward / bare:.2f}")
PY
