#!/usr/bin/env bash
# The tidy check never calls a tree clean that it did not look at: it fails, and says
# why, when clang-tidy is not on PATH and when a run of it fails without a finding.
set -euo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/empty"
if out="$(PATH="$work/empty" "$BASH" "$check" "$work/build" 2>&1)"; then
    echo "passed without clang-tidy: $out"
    exit 1
fi
grep -q "clang-tidy is not on PATH" <<<"$out" || {
    echo "unexpected report without clang-tidy: $out"
    exit 1
}

printf '#!/bin/sh\nexit 1\n' >"$work/failing-tidy"
chmod +x "$work/failing-tidy"
if out="$(CLANG_TIDY="$work/failing-tidy" "$BASH" "$check" "$work/build" 2>&1)"; then
    echo "passed with a clang-tidy that fails: $out"
    exit 1
fi
grep -q "clang-tidy failed (status" <<<"$out" || {
    echo "unexpected report with a clang-tidy that fails: $out"
    exit 1
}
echo "the tidy check fails when clang-tidy is missing or fails"
