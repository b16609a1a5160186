#!/usr/bin/env bash
# Builds the threaded agent and process tests with ThreadSanitizer into
# build-tsan/ and runs them. Not part of CI: run it before handing in work
# that touches threads, executors or child processes. Extra arguments go to
# both ctest runs (for example -R MSPClient): each test runs in a process of
# its own here, under its name.
#
# The tests get TSAN_OPTIONS from the file CMake writes beside them
# (cmake/CorvelTargets.cmake): every race is reported and fails the test at
# exit, and the suppressions for third-party code are read from
# tools/sanitizers/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${CORVEL_TSAN_BUILD_DIR:-build-tsan}
jobs=${CORVEL_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEL_SANITIZE=thread -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCORVEL_BUILD_BENCH=OFF -DCORVEL_TEST_SHARDS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$jobs" --target corvel_agent_tests corvel_core_tests fake-muse

# From the core suite, the tests that run work on other threads: child
# processes with their pipe readers, reapers and time-outs; the shell input
# writer; secret reads that waiters share; the parallel diff and snapshot
# workers; skill imports with their helper threads; the connector bridge's
# relay between pipes and the replies it lends them; the actors' executors,
# which run a waited-for job on its caller's thread; the blocking jobs and
# the map that spreads a capture's files over them. SanitizerOptions checks
# that the options below reached the tests.
core_tests=(
  ChildReaper PipeCollector
  GitRunner GitInit GhClient FileOpener VerificationRuns
  ShellStdinWriter SecretBlockingRead SanitizerOptions
  SnapshotCapture VudavDiffParseScheduler VudavPartialDisplayScan SkillImport
  MCPKeychainBridge MCPReplyPipe MCPBridgeWaits
  OwnThread SerialExecutorLifetime SerialExecutorOrder BlockingJobs
)
core_regex="^($(IFS='|'; echo "${core_tests[*]}"))\\."

export QT_QPA_PLATFORM=offscreen
set -a
. "$build_dir/sanitizer-options.env"
set +a
status=0
# The whole agent suite: the host client and its reader, the runtime service,
# process groups, installers and logins all run on executors and threads.
dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900 \
  -L '^agent$' "$@" || status=$?
dbus-run-session -- ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900 \
  -L '^core$' -R "$core_regex" "$@" || status=$?
exit "$status"
