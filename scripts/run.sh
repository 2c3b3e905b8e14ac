#!/usr/bin/env bash
# Builds the program and starts it on a sample archive written by our own writer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir="${KREVAN_BUILD_DIR:-build}"
sample="$build_dir/sample.qsk"
"$build_dir/tests/support/make-sample-archive" "$sample"
if [ -x "$build_dir/src/ui/qsk-krevan" ]; then
  exec "$build_dir/src/ui/qsk-krevan" "${@:-$sample}"
fi
exec "$build_dir/src/cli/krevan" list "$sample"
