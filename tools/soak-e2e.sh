#!/usr/bin/env bash
# Runs the end-to-end suite N times in a row (default 10) and prints, for every test that
# failed at least once, how many runs it failed in. The logs of failed runs stay in
# out/soak-e2e/. Exits non-zero when any run failed. Build first (make build).
set -u
runs=${1:-10}
cd "$(dirname "$0")/.."
logs=out/soak-e2e
rm -rf "$logs"
mkdir -p "$logs"
# Each file starts an X server of its own: the files of a run go side by side, as in make test-e2e.
jobs=$(tools/e2e-jobs.sh)

# A test reporter that writes one line per failed test: "<file> :: <suite> > <test>".
cat > "$logs/failures-reporter.mjs" <<'JS'
export default async function* failures(source) {
  const open = [];
  for await (const { type, data } of source) {
    if (type === 'test:start') open[data.nesting] = data.name;
    // A failing todo is reported but does not fail the run.
    if (type === 'test:fail' && data.details?.type !== 'suite' && !data.todo) {
      const file = data.file ? data.file.replace(/^.*\/tests\/e2e\//, '') : '?';
      const name = [...open.slice(0, data.nesting), data.name].join(' > ');
      yield `${file} :: ${name}\n`;
    }
  }
}
JS

passed=0
for ((i = 1; i <= runs; i++)); do
  started=$(date +%s)
  if node --test --test-concurrency="$jobs" \
      --test-reporter=spec --test-reporter-destination="$logs/run-$i.log" \
      --test-reporter="./$logs/failures-reporter.mjs" --test-reporter-destination="$logs/run-$i.failures" \
      $(ls -S tests/e2e/*.test.mjs) >/dev/null 2>&1; then
    passed=$((passed + 1))
    result=pass
    rm -f "$logs/run-$i.log"
  else
    result=FAIL
  fi
  echo "run $i/$runs ($jobs files at once): $result in $(( $(date +%s) - started )) s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done

echo "passed $passed of $runs runs"
if cat "$logs"/run-*.failures 2>/dev/null | grep -q .; then
  echo "failures per test (runs failed of $runs):"
  cat "$logs"/run-*.failures | sort | uniq -c | sort -rn
fi
[ "$passed" -eq "$runs" ]
