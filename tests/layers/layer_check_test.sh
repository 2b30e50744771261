#!/usr/bin/env bash
# The layer check on a small tree: it passes one whose includes all go down (spelled
# from the file's folder too, in angle brackets too, from the tests, the sim and a tool),
# and refuses each way of going against the order, with a report that says where.
set -euo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

base="$work/base"
put() {
    mkdir -p "$(dirname "$base/$1")"
    printf '%b' "$2" >"$base/$1"
}
put cmake/layers.txt 'platform:\ncore: platform\nsoftmodem: platform\ncommand: core\ntests/sim: command\ntools/patch: core\n'
put src/platform/host.h '#pragma once\n'
put src/platform/real_host.h '#pragma once\n'
put src/core/program.h '#pragma once\n#include "platform/host.h"\n'
put src/core/program.cpp '#include "../platform/host.h"\n#include "program.h"\n'
put src/softmodem/telnet.cpp '#include <libtelnet.h>\n#include "platform/host.h"\n'
put src/command/loop.h '#pragma once\n#include <core/program.h>\n'
put src/command/loop.cpp '#include "command/loop.h"\n#include <vector>\n'
put src/main.cpp '#include "platform/real_host.h"\n#include "command/loop.h"\n'
put tests/sim/world.h '#pragma once\n#include "command/loop.h"\n'
put tests/core/program_test.cpp '#include <gtest/gtest.h>\n#include "core/program.h"\n#include "sim/world.h"\n'
put tests/softmodem/telnet_test.cpp '#include <libtelnet.h>\n'
put tools/patch/main.cpp '#include "core/program.h"\n'

bash "$check" "$base" >/dev/null || {
    echo "a tree whose includes go down was refused:"
    bash "$check" "$base" || true
    exit 1
}

# Each case: what it does to the tree, and the report it must bring.
cases=(
    "an upward include|echo '#include \"command/loop.h\"' >>src/core/program.h|src/core/program.h: includes command/loop.h, but 'command' is not below 'core'"
    "an upward include from the file's folder|echo '#include \"../command/loop.h\"' >>src/core/program.cpp|src/core/program.cpp: includes ../command/loop.h (src/command/loop.h), but 'command' is not below 'core'"
    "an upward include in angle brackets|echo '#include <command/loop.h>' >>src/core/program.h|includes <command/loop.h>, but 'command' is not below 'core'"
    "a concrete class outside main.cpp|echo '#include \"platform/real_host.h\"' >>src/command/loop.cpp|src/command/loop.cpp: includes the concrete platform/real_host.h"
    "a cycle added to the table|sed -i 's/^platform:\$/platform: command/' cmake/layers.txt|a cycle: platform -> command -> core -> platform"
    "an edge to a later line|sed -i 's/^core: platform\$/core: platform softmodem/' cmake/layers.txt|cmake/layers.txt:2: 'core' names 'softmodem' of the later line 3"
    "a test of a lower folder including a higher one|echo '#include \"command/loop.h\"' >>tests/core/program_test.cpp|tests/core/program_test.cpp: includes command/loop.h, but 'command' is not below 'core'"
    "a tool including above its rank|echo '#include \"command/loop.h\"' >>tools/patch/main.cpp|tools/patch/main.cpp: includes command/loop.h, but 'command' is not below 'tools/patch'"
    "the program including a test's file|echo '#include \"../../tests/sim/world.h\"' >>src/command/loop.cpp|includes ../../tests/sim/world.h (tests/sim/world.h), but 'tests/sim' is not below 'command'"
    "libtelnet outside softmodem|echo '#include <libtelnet.h>' >>src/core/program.cpp|src/core/program.cpp: includes <libtelnet.h>, an outside library that only 'softmodem' and its tests use"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what change expected <<<"$entry"
    tree="$work/case"
    rm -rf "$tree"
    cp -r "$base" "$tree"
    (cd "$tree" && eval "$change")
    if out="$(bash "$check" "$tree" 2>&1)"; then
        echo "passed: $what"
        exit 1
    fi
    grep -qF -- "$expected" <<<"$out" || {
        printf 'unexpected report for %s:\n%s\n' "$what" "$out"
        exit 1
    }
done
echo "the layer check passes downward includes and refuses ${#cases[@]} ways against the order"
