#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Corvel with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs the whole test
# suite there: one build, so CI stays within its budget. CORVEL_SANITIZE=
# (empty) builds plain into build/ instead; users' builds (scripts/run.sh,
# build/) stay plain.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# -Og -g1: sanitizer reports keep function names and lines. -Og keeps the
# optimisations that make instrumented code fit to run and skips the costly
# inlining and interprocedural passes: the sanitized build costs about a
# third less than at -O1 (the template-heavy sources, half), and the suite
# still runs under every check -O1 gave it (-O0 would not: the object-size
# check needs the optimiser).
# Unity batches of 16 rather than 8: every batch compiles and instruments its
# own copy of the inline and template code its files share, so half as many
# batches cost about a fifth less CPU (at about 2 GB of memory per compiler
# instead of 1.5). Developers' builds keep 8, so an edit recompiles less.
# Benchmarks are left out: their figures mean nothing under a sanitizer.
sanitize=${CORVEL_SANITIZE-address,undefined}
if [ -n "$sanitize" ]; then
  build_dir=${CORVEL_BUILD_DIR:-build-sanitize}
  CORVEL_BUILD_DIR=$build_dir bash scripts/build.sh \
    -DCORVEL_SANITIZE="$sanitize" -DCORVEL_UNITY_BATCH_SIZE=16 \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCORVEL_BUILD_BENCH=OFF
else
  build_dir=${CORVEL_BUILD_DIR:-build}
  CORVEL_BUILD_DIR=$build_dir bash scripts/build.sh -DCORVEL_SANITIZE=
fi
# Tests get a private session bus (for the Secret Service and notifications)
# and no display. The sanitizer options CMake wrote beside the build are
# exported here, for the smoke check and every test ctest starts.
export QT_QPA_PLATFORM=offscreen
if [ -n "$sanitize" ]; then
  set -a
  . "$build_dir/sanitizer-options.env"
  set +a
fi
# The executable's own self-check, headless, in a session bus of its own.
dbus-run-session -- "$build_dir/bin/Corvel" --smoke
exec dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
