#!/usr/bin/env bash
# Runs the fuzz targets of a VANDRO_FUZZ build, each from its seed corpus in fuzz/corpus.
#
#   tools/fuzz.sh [--build DIR] [--seconds N] [--jobs J] [--work DIR] [--campaign] [--report] [TARGET...]
#
# Short runs (the default, 5 s a target, as CI runs them) stop at the first finding and
# fail. --campaign runs each target for --seconds in libFuzzer's fork mode, carrying on
# past findings, and keeps its growing corpus in --work; at the end a table gives per
# target the runs, the coverage reached, the corpus size and the findings (crashes,
# leaks and other deadly signals; time-outs; out-of-memory), their inputs left in
# WORK/TARGET/findings. J targets run at a time (default 4). The tree's corpus is only
# read. --report prints the table of an earlier run in --work without running. Reproduce a finding with: BUILD/fuzz/fuzz_TARGET FILE (VANDRO_FUZZ_SHOW=1 shows
# the simulated screen and line).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds=5
jobs=4
work=""
campaign=0
report=0
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$(cd "$2" && pwd)"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --work) mkdir -p "$2"; work="$(cd "$2" && pwd)"; shift 2 ;;
        --campaign) campaign=1; shift ;;
        --report) report=1; shift ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
if [ ${#targets[@]} -eq 0 ]; then
    for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
for t in "${targets[@]}"; do
    [ "$report" = 1 ] && break
    [ -x "$build/fuzz/fuzz_$t" ] || { echo "fuzz.sh: no $build/fuzz/fuzz_$t (configure with -DVANDRO_FUZZ=ON and clang)" >&2; exit 2; }
done
if [ -z "$work" ]; then
    work="$(mktemp -d /tmp/vandro-fuzz-XXXXXX)"
    trap 'rm -rf "$work"' EXIT
fi

run_one() {
    local t="$1" dir="$work/$1"
    mkdir -p "$dir/corpus" "$dir/findings"
    local common=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=8192
                  -artifact_prefix="$dir/findings/" "$dir/corpus" "$root/fuzz/corpus/$t")
    if [ "$campaign" = 1 ]; then
        "$build/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "${common[@]}" \
            >"$dir/log" 2>&1 || true
    else
        "$build/fuzz/fuzz_$t" "${common[@]}" >"$dir/log" 2>&1 || true
    fi
}

export -f run_one
export build root work seconds campaign
if [ "$report" = 0 ]; then
    printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
fi

status=0
printf '%-16s %10s %7s %7s %9s %9s %8s %8s %5s\n' target runs cov ft corpus bytes crashes timeouts ooms
for t in "${targets[@]}"; do
    dir="$work/$t"
    # The last status line: "#RUNS ... cov: N ft: N" (fork mode: "#RUNS: cov: N ft: N").
    status_line=$(grep -aE '^#[0-9]+:?[[:space:]]' "$dir/log" | grep -a 'cov: ' | tail -n 1 || true)
    runs=$(echo "$status_line" | grep -oE '^#[0-9]+' | tr -d '#' || true)
    cov=$(echo "$status_line" | grep -oE 'cov: [0-9]+' | awk '{print $2}' || true)
    ft=$(echo "$status_line" | grep -oE 'ft: [0-9]+' | awk '{print $2}' || true)
    files=$(find "$dir/corpus" -type f | wc -l)
    bytes=$(du -sb "$dir/corpus" | awk '{print $1}')
    crashes=$(find "$dir/findings" -name 'crash-*' -o -name 'leak-*' | wc -l)
    timeouts=$(find "$dir/findings" -name 'timeout-*' | wc -l)
    ooms=$(find "$dir/findings" -name 'oom-*' | wc -l)
    printf '%-16s %10s %7s %7s %9s %9s %8s %8s %5s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$files" "$bytes" \
        "$crashes" "$timeouts" "$ooms"
    # A run that did not reach its time is a finding too (libFuzzer itself died).
    if [ $((crashes + timeouts + ooms)) -gt 0 ] || ! grep -aqE '^Done [0-9]+ runs|INFO: exiting: 0' "$dir/log"; then
        status=1
        if [ "$campaign" = 0 ]; then
            echo "--- $t: finding ---"
            grep -aE 'ERROR|SUMMARY|#[0-9]+ 0x' "$dir/log" | head -20 || true
            for f in "$dir"/findings/*; do [ -f "$f" ] && { echo "input ($f):"; od -An -tx1 "$f" | head -8 || true; }; done
        fi
    fi
done
exit $status
