#!/usr/bin/env bash
# Runs every benchmark after installing the reference tools they compare against (only the
# missing ones). Each benchmark prints its figures; the load average is printed before and
# after, since the ratios are only comparable on a quiet machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
"$root/tools/install-deps.sh" "$here/packages.txt"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
echo "load_average: $(cut -d' ' -f1-3 /proc/loadavg)"
for bench in search.sh decode.sh pdf.sh render.mjs render_page.mjs compare.mjs open.py find.py export.py tabs.py; do
  echo "== $bench"
  case "$bench" in
    *.sh) "$here/$bench" ;;
    *.mjs) node "$here/$bench" ;;
    *.py) python3 "$here/$bench" ;;
  esac
done
echo "load_average: $(cut -d' ' -f1-3 /proc/loadavg)"
