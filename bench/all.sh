#!/usr/bin/env bash
# Runs every benchmark after installing the reference tools they compare against (only the
# missing ones). Each benchmark prints its figures; the load average is printed before and
# after, since the ratios are only comparable on a quiet machine. A benchmark that fails is
# reported ("not_measured: NAME (status N)") and the next one runs; the script ends with
# status 1 when any failed, after all of them ran.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
"$root/tools/install-deps.sh" "$here/packages.txt" || exit 1
# The server never resets: by default it starts over each time its last client has gone, and a
# program launched right after the previous one ended could meet it in the middle of that and
# end with "cannot open display" (or MiniBrowser with status 1) before its window showed.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@"
fi
echo "load_average: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=()
# Each entry is a benchmark and its arguments.
for entry in forward.sh search.sh decode.sh pdf.sh render.mjs render_page.mjs hostile.mjs compare.mjs compare_view.py startup.py \
  "open.py --runs 2" find.py editor.py "editor.py --kb 100" export.py "export.py --kb 1024 --runs 1" tabs.py "tabs.py --variant split" "tabs.py --variant large"; do
  read -r bench args <<<"$entry"
  echo "== $entry"
  case "$bench" in
    *.sh) "$here/$bench" $args ;;
    *.mjs) node "$here/$bench" $args ;;
    *.py) python3 "$here/$bench" $args ;;
  esac
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "not_measured: $entry (status $status)"
    failed+=("$entry")
  fi
done
echo "load_average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${#failed[@]}" -gt 0 ]; then
  printf 'not_measured_benchmarks: %s\n' "$(IFS=,; echo "${failed[*]}")"
  exit 1
fi
