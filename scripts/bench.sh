#!/usr/bin/env bash
# Builds and runs the benchmarks (not tests: nothing here passes or fails on speed).
# Arguments go to Google Benchmark, e.g. --benchmark_filter=Filter.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh build qt gui updater
cmake --preset default >/dev/null
cmake --build --preset default --target stillhand-bench
exec build/default/bench/stillhand-bench --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"
