#!/usr/bin/env bash
# The layer check on a small tree of three layers: it passes the includes that go down,
# and fails on one that goes up and on one of a concrete class outside main.cpp.
set -euo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/cmake" "$tree/src/platform" "$tree/src/core" "$tree/src/command"
printf 'platform:\ncore: platform\ncommand: core\n' >"$tree/cmake/layers.txt"
printf '#pragma once\n' >"$tree/src/platform/host.h"
printf '#pragma once\n' >"$tree/src/platform/real_host.h"
printf '#include "platform/host.h"\n' >"$tree/src/core/program.h"
printf '#include "core/program.h"\n#include "platform/host.h"\n' >"$tree/src/command/loop.cpp"
printf '#include "platform/real_host.h"\n#include "command/loop.h"\n' >"$tree/src/main.cpp"

bash "$check" "$tree" >/dev/null || { echo "a tree whose includes go down was refused"; exit 1; }

printf '#include "command/loop.h"\n' >>"$tree/src/core/program.h"
if out="$(bash "$check" "$tree" 2>&1)"; then
    echo "an upward include passed"; exit 1
fi
grep -q "core/program.h: includes command/loop.h" <<<"$out" || { echo "unexpected report: $out"; exit 1; }

sed -i '$d' "$tree/src/core/program.h"
printf '#include "platform/real_host.h"\n' >>"$tree/src/command/loop.cpp"
if out="$(bash "$check" "$tree" 2>&1)"; then
    echo "a concrete class outside main.cpp passed"; exit 1
fi
grep -q "concrete platform/real_host.h" <<<"$out" || { echo "unexpected report: $out"; exit 1; }
echo "the layer check passes downward includes and refuses the others"
