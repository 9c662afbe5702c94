# Shared by the file-service benchmarks: the build of the command-line runner and the
# alternating median timer.
bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_build="$bench_root/out/cmake"
bench_runs="${RUNS:-7}"

# Builds bench/files_bench.cpp and prints the runner's path.
build_runner() {
  cmake -S "$bench_root" -B "$bench_build" >/dev/null
  cmake --build "$bench_build" --target files_bench -j "$(nproc)" >/dev/null
  echo "$bench_build/bench/files_bench"
}

# medians OURS... -- THEIRS...: median wall times in seconds of both commands ("ours theirs"),
# each warmed up once, then run alternately so that a change in the machine's load touches
# both alike. A command's standard output goes to the file named by BENCH_OUT_<n> (n = 1 or
# 2) when set, else nowhere.
medians() {
  python3 - "$bench_runs" "$@" <<'PY'
import os, subprocess, sys, time
runs, args = int(sys.argv[1]), sys.argv[2:]
split = args.index("--")
commands = [args[:split], args[split + 1:]]
def once(i):
    target = os.environ.get(f"BENCH_OUT_{i + 1}")
    start = time.perf_counter()
    with open(target or os.devnull, "wb") as out:
        subprocess.run(commands[i], stdout=out, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start
once(0), once(1)
times = [[], []]
for _ in range(runs):
    for i in range(2):
        times[i].append(once(i))
print(" ".join(str(sorted(t)[len(t) // 2]) for t in times))
PY
}

# ratio NAME A B: prints "NAME: A/B" with three decimals.
ratio() {
  python3 -c "import sys; print(f'{sys.argv[1]}: {float(sys.argv[2]) / float(sys.argv[3]):.3f}')" "$@"
}
