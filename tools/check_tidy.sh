#!/usr/bin/env bash
# Runs clang-tidy over every C++ source of the tree (the program, the patch tool, the
# tests, the fuzz targets, the benchmark's relay), each with the .clang-tidy nearest to
# it, and fails on any finding, on a run that fails, and when clang-tidy is not there.
# The command database is a clang configuration with the tests and the fuzz targets
# in BUILD_DIR (configured, not built). Usage: tools/check_tidy.sh [BUILD_DIR]
set -euo pipefail
tidy="${CLANG_TIDY:-clang-tidy}"
if ! command -v "$tidy" >/dev/null; then
    echo "check_tidy: $tidy is not on PATH (install clang-tidy); nothing was checked" >&2
    exit 1
fi
cd "$(dirname "$0")/.."
build="${1:-build-tidy}"
# Configuring writes the command database and the generated version header.
configured="$(CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVANDRO_TESTS=ON -DVANDRO_FUZZ=ON)"
if grep -q "without the tests" <<<"$configured"; then
    echo "check_tidy: GoogleTest is missing, so the tests have no commands to check with" >&2
    exit 1
fi

mapfile -t sources < <(git ls-files --cached --others --exclude-standard \
    'src/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp')
database="$(<"$build/compile_commands.json")"
unbuilt=0
for source in "${sources[@]}"; do
    if [[ "$database" != *"\"file\": \"$PWD/$source\""* ]]; then
        echo "check_tidy: $source is built by no target, so it has no command to check with" >&2
        unbuilt=$((unbuilt + 1))
    fi
done
[ "$unbuilt" -eq 0 ] || exit 1

status=0
printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet >"$build/tidy.txt" 2>"$build/tidy.err" || status=$?
cat "$build/tidy.txt"
if grep -q 'warning:\|error:' "$build/tidy.txt"; then
    echo "check_tidy: findings above" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    grep -v 'warnings\? generated\.$\|^Suppressed [0-9]* warnings\|^Use -header-filter\|as errors\.$' "$build/tidy.err" >&2 || true
    echo "check_tidy: clang-tidy failed (status $status) without a finding" >&2
    exit 1
fi
echo "check_tidy: ${#sources[@]} sources, no findings"
