#!/bin/bash
# Records which of Corvel's functions its launch runs, for the linker to lay
# them out together (corvel_launch_order in cmake/CorvelTargets.cmake):
# writes launch-order.txt beside this script.
#
# Run it when what the launch does has changed much; a list that has fallen
# behind costs memory, never correctness, as the linker passes over names it
# no longer finds (the window benchmark's binary_MB shows what it costs). It
# plays the benchmark's Corvel launches (an empty and a loaded data folder,
# each then idle) under valgrind's callgrind, which sees every function that
# runs, where a sampling profiler misses the short ones. Needs valgrind and
# a built benchmark:
#   tools/launch-order/record.sh [build folder, default build]
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bench=$build/bench/bench_AppWindowBench
command -v valgrind > /dev/null || { echo "record.sh: valgrind is needed" >&2; exit 1; }
[ -x "$bench" ] || { echo "record.sh: no $bench; build the benchmarks first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The window the benchmark starts (CORVEL_BENCH_WINDOW_EXE): its own binary,
# under callgrind, one output per launch.
cat > "$work/window" <<EOF
#!/bin/sh
exec valgrind -q --tool=callgrind --demangle=no --compress-strings=no --dump-line=no \
    --callgrind-out-file="$work/launch.%p" "$bench" "\$@"
EOF
chmod +x "$work/window"
(cd "$build/bench" && QT_QPA_PLATFORM=offscreen CORVEL_BENCH_WINDOW_EXE="$work/window" \
    ./bench_AppWindowBench --benchmark_filter='StartToFirstFrame_Corvel|Idle.*_Corvel' > "$work/bench.log" 2>&1) \
    || { cat "$work/bench.log" >&2; exit 1; }

# The functions that ran in the binary itself, named as its symbol table
# names them (callgrind marks a recursion's depth with 'N).
awk -v exe="$bench" '
    /^ob=/ { ob = substr($0, 4) }
    /^fn=/ && ob == exe { name = substr($0, 4); sub(/\x27[0-9]+$/, "", name); print name }
' "$work"/launch.* | sort -u > "$work/ran"
nm --defined-only "$bench" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u > "$work/code"
{
    echo "# The functions Corvel's launch runs, laid out together by the linker."
    echo "# Written by record.sh beside this file; sorted, so a new recording"
    echo "# shows what changed."
    comm -12 "$work/ran" "$work/code"
} > "$here/launch-order.txt"
echo "record.sh: $(($(wc -l < "$here/launch-order.txt") - 3)) functions in $here/launch-order.txt"
