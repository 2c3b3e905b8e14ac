#!/usr/bin/env bash
# Builds the core, the command line and their tests with the address and
# undefined-behaviour sanitizers, and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"
