#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them. The large archives are
# written once into $KREVAN_BENCH_DIR (default /tmp/krevan-bench; about 5 GiB).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREVAN_BUILD_BENCH=ON \
  -DKREVAN_BUILD_TESTS=OFF -DKREVAN_BUILD_UI=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
dir="${KREVAN_BENCH_DIR:-/tmp/krevan-bench}"
for b in build-bench/bench/*_bench; do
  "$b" --benchmark_counters_tabular=true "$@"
done
echo
echo "Reference: dd bs=1M of the same files"
for f in "$dir"/*.qsk; do
  printf '%-40s ' "$(basename "$f")"
  dd if="$f" of=/dev/null bs=1M 2>&1 | tail -1
done
