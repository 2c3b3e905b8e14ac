#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and
# undefined-behaviour sanitizers, and runs each for a bounded time
# (KREVAN_FUZZ_SECONDS, default 60). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
seconds="${KREVAN_FUZZ_SECONDS:-60}"
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKREVAN_BUILD_FUZZ=ON -DKREVAN_BUILD_TESTS=OFF -DKREVAN_BUILD_UI=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/findings"
status=0
for target in "$build"/fuzz/fuzz_*; do
  name=$(basename "$target"); name=${name#fuzz_}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  cp -n "$build/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  extra=()
  [ -d "fuzz/regressions/$name" ] && extra+=("fuzz/regressions/$name")
  echo "== fuzzing $name for ${seconds}s"
  if ! "$target" "$corpus" "${extra[@]}" -dict=fuzz/archive.dict \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
      -artifact_prefix="$build/findings/$name-" -print_final_stats=1 2>"$build/$name.log"; then
    echo "!! $name found a problem:"; tail -40 "$build/$name.log"; status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov:" "$build/$name.log" | tail -3
  fi
done
exit $status
