#!/usr/bin/env bash
# The parallel speed-up figures, with the shape of their scaling: PageRank and betweenness computed on a
# task arena of 1, 2, 4 and 8 workers, the record-to-row conversion of one million procedure records on
# the same arenas, and the end-to-end PageRank and betweenness queries from Python with the process
# restricted to 1, 2 and 4 CPUs beside the full pool. Every block is preceded by the load average: run it
# on a quiet machine, since on a shared one the wall-clock speed-up understates the code (the CPU time of
# all threads, cpu_ms, and the busy workers on average, busy, are printed beside each C++ figure).
#
#   bash scripts/bench_scaling.sh            # builds build/bench (Release, benchmarks and module) first
#   PELMANOR_JOBS=8 bash scripts/bench_scaling.sh                # more compile jobs
#   PELMANOR_BENCH_BUILD=build/pydev bash scripts/bench_scaling.sh   # another build folder
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${PELMANOR_BENCH_BUILD:-$root/build/bench}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMANOR_BUILD_BENCH=ON -DPELMANOR_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" -j "${PELMANOR_JOBS:-3}" --target bench_algorithms bench_procedures pelmanor_python

load() { echo "== $1 -- $(uptime)"; }

load "kernels on 1, 2, 4 and 8 workers"
"$build/bench/bench_algorithms" --benchmark_filter=Workers
load "record-to-row conversion on 1, 2, 4 and 8 workers"
"$build/bench/bench_procedures" --benchmark_filter=RecordsToRows
load "end-to-end queries from Python"
PYTHONPATH="$build/src/python" python3 bench/python/bench_algorithms.py --only "pageRank.stats,betweenness" \
  --workers 1,2,4 --no-references
load "done"
