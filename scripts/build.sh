#!/usr/bin/env bash
# Configures and builds Corvel, its tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${CORVEL_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
