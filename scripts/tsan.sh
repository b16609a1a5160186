#!/usr/bin/env bash
# Builds the threaded agent and process tests with ThreadSanitizer into
# build-tsan/ and runs them. Not part of CI: run it before handing in work
# that touches threads, executors or child processes. Extra arguments go to
# ctest (for example -R MSPClient).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${CORVEL_TSAN_BUILD_DIR:-build-tsan}
jobs=${CORVEL_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEL_SANITIZE=thread -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$jobs" --target corvel_agent_tests corvel_core_tests fake-muse
# The agent suite, then the core suite's child-process and pipe tests.
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900 -L '^agent$' "$@"
exec dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900 \
  -R '^(ChildReaper|PipeCollector|PrivateTemp)\.' "$@"
