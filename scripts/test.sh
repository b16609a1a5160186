#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Corvel and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${CORVEL_BUILD_DIR:-build}
# Tests get a private session bus (for the Secret Service and notifications)
# and no display.
export QT_QPA_PLATFORM=offscreen
exec dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
