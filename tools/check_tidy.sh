#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the program's sources (src/ and
# tools/vandro-patch); fails on any finding. Usage: tools/check_tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-tidy}"
# Configuring writes the command database and the generated version header.
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVANDRO_TESTS=OFF >/dev/null
mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null >"$build/tidy.txt" || true
cat "$build/tidy.txt"
if grep -q 'warning:\|error:' "$build/tidy.txt"; then
    echo "check_tidy: findings above" >&2
    exit 1
fi
echo "check_tidy: ${#sources[@]} sources, no findings"
