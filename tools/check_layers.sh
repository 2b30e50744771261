#!/usr/bin/env bash
# Holds the tree to the layer order of cmake/layers.txt. The table must be a strict
# order: a line names only folders of earlier lines, so it has no cycle. Then every
# #include of src/, tests/, fuzz/, tools/ and bench/ (quoted or in angle brackets, spelled
# from the including file's folder or from an include root) must land in the including
# file's own folder or in one the table puts below it. A test of tests/<folder> stands
# where <folder> stands: besides what <folder> reaches it may include tests/sim and the
# test helpers of the folders it reaches. Only main.cpp (and the class's own folder)
# includes the concrete host, console, line and modem classes, and the header of an
# outside library is private to the folder that links it and to that folder's tests.
# Usage: tools/check_layers.sh [SOURCE_ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
table="$root/cmake/layers.txt"

faults=0
fault() {
    echo "$1"
    faults=$((faults + 1))
}

# The table: each folder's line number and the folders it names as directly below it.
declare -A rank=() below=()
order=()
number=0
while IFS= read -r text || [ -n "$text" ]; do
    number=$((number + 1))
    text="${text%%#*}"
    [[ "$text" =~ ^[[:space:]]*$ ]] && continue
    if ! [[ "$text" =~ ^([a-z][a-z0-9_/-]*):([a-z0-9_/\ -]*)$ ]]; then
        fault "cmake/layers.txt:$number: not a line 'folder: the folders below it'"
        continue
    fi
    unit="${BASH_REMATCH[1]}"
    if [ -n "${rank[$unit]+x}" ]; then
        fault "cmake/layers.txt:$number: '$unit' has a line already (line ${rank[$unit]})"
        continue
    fi
    rank[$unit]=$number
    below[$unit]="${BASH_REMATCH[2]}"
    order+=("$unit")
done <"$table"

for unit in "${order[@]}"; do
    for dep in ${below[$unit]}; do
        if [ "$dep" = "$unit" ]; then
            fault "cmake/layers.txt:${rank[$unit]}: '$unit' names itself as below it"
        elif [ -z "${rank[$dep]+x}" ]; then
            fault "cmake/layers.txt:${rank[$unit]}: '$unit' names '$dep', which has no line"
        elif [ "${rank[$dep]}" -gt "${rank[$unit]}" ]; then
            fault "cmake/layers.txt:${rank[$unit]}: '$unit' names '$dep' of the later line ${rank[$dep]}; a line names only folders of earlier lines"
        fi
    done
done

# A cycle is an edge to a later line already; this names the whole of it.
declare -A state=()
path=()
cycle=""
visit() {
    local unit=$1 dep i
    state[$unit]=open
    path+=("$unit")
    for dep in ${below[$unit]}; do
        [ -n "${rank[$dep]+x}" ] || continue
        case "${state[$dep]:-}" in
            open)
                for i in "${!path[@]}"; do [ "${path[$i]}" = "$dep" ] && break; done
                cycle="${path[*]:$i} $dep"
                return 0
                ;;
            done) ;;
            *)
                visit "$dep"
                [ -z "$cycle" ] || return 0
                ;;
        esac
    done
    unset 'path[-1]'
    state[$unit]=done
}
for unit in "${order[@]}"; do
    [ -n "${state[$unit]:-}" ] || visit "$unit"
    if [ -n "$cycle" ]; then
        fault "cmake/layers.txt: a cycle: ${cycle// / -> }"
        break
    fi
done

if [ "$faults" -ne 0 ]; then
    echo "check_layers: cmake/layers.txt is no strict order ($faults fault(s)); nothing checked against it" >&2
    exit 1
fi

# What each line reaches: itself, the folders it names and all they reach. Those are on
# earlier lines, so their reach is known by then.
declare -A reach=()
for unit in "${order[@]}"; do
    set=" $unit "
    for dep in ${below[$unit]}; do
        for r in ${reach[$dep]}; do
            case "$set" in *" $r "*) ;; *) set+="$r " ;; esac
        done
    done
    reach[$unit]="$set"
done

# The folder a path of the tree belongs to: a folder of src/ by its name, main.cpp and
# the files beside it as 'src', and the others by their path (tests/sim, fuzz, ...).
unit_of() {
    case "$1" in
        src/*/*) owner="${1#src/}" owner="${owner%%/*}" ;;
        src/*) owner=src ;;
        tests/*/*) owner="${1#tests/}" owner="tests/${owner%%/*}" ;;
        tools/*/*) owner="${1#tools/}" owner="tools/${owner%%/*}" ;;
        fuzz/* | bench/*) owner="${1%%/*}" ;;
        *) owner="" ;;
    esac
}

# What a file of `unit` may include, as " a b c ". Test code over the simulated world
# may include the test helpers of the folders it reaches; the sim itself takes none,
# since those helpers stand on it.
allowed_for() {
    local unit=$1 base r
    allowed=""
    case "$unit" in
        src)
            allowed=" src "
            for r in "${order[@]}"; do [[ "$r" == */* ]] || allowed+="$r "; done
            ;;
        tests/*)
            base="${unit#tests/}"
            if [ -n "${rank[$unit]+x}" ]; then
                allowed="${reach[$unit]}"
            elif [[ "$base" != */* ]] && [ -n "${rank[$base]+x}" ]; then
                allowed="${reach[$base]}tests/sim "
            else
                return 0
            fi
            ;;
        *) [ -z "${rank[$unit]+x}" ] || allowed="${reach[$unit]}" ;;
    esac
    if [ "$unit" != tests/sim ] && [[ "$allowed" == *" tests/sim "* ]]; then
        for r in $allowed; do [[ "$r" == */* ]] || allowed+="tests/$r "; done
    fi
}

# A path without its '.' and '..' parts, in `normal`; a path that leaves the tree keeps
# its leading '..'.
normalise() {
    local IFS=/ part
    local -a parts=()
    for part in $1; do
        case "$part" in
            '' | .) ;;
            ..)
                if [ "${#parts[@]}" -gt 0 ] && [ "${parts[-1]}" != .. ]; then
                    unset 'parts[-1]'
                else
                    parts+=(..)
                fi
                ;;
            *) parts+=("$part") ;;
        esac
    done
    normal="${parts[*]}"
}

# Where an include lands, in `target` ('' for a file that is not ours): the including
# file's folder first for a quoted one, then src/, then tests/ for test code, as the
# build's include paths have them. A file that is not there yet lands where its
# spelling puts it.
resolve() {
    local name=$1 kind=$2 dir=$3 base
    local -a bases=(src)
    [ "$kind" = '"' ] && bases=("$dir" src)
    [ "$code" = test ] && bases+=(tests)
    for base in "${bases[@]}"; do
        normalise "$base/$name"
        if [ -f "$root/$normal" ]; then
            target="$normal"
            return 0
        fi
    done
    target=""
    if [ "$kind" = '"' ] && [[ "$name" == ./* || "$name" == ../* ]]; then
        normalise "$dir/$name"
        target="$normal"
    elif [[ "$name" == */* ]] && [[ "${name%%/*}" != */* ]] && [ -n "${rank[${name%%/*}]+x}" ]; then
        target="src/$name"
    fi
}

# The concrete classes behind the host and line seams: built and joined by main.cpp.
concrete=" src/platform/real_host.h src/platform/console_tty.h src/line/tty_line.h src/softmodem/soft_modem.h "

parts=()
for part in src tests fuzz tools bench; do
    [ -d "$root/$part" ] && parts+=("$root/$part")
done
mapfile -t files < <(find "${parts[@]}" \( -name '*.cpp' -o -name '*.h' \) -print | sort)

declare -A unranked=()
for file in "${files[@]}"; do
    rel="${file#"$root"/}"
    unit_of "$rel"
    unit="$owner"
    [ -n "$unit" ] || continue
    code=program
    case "$unit" in tests/* | fuzz | bench) code=test ;; esac
    if [[ "$rel" == src/*/* ]] && [ -z "${rank[$unit]+x}" ]; then
        fault "$rel: folder '$unit' of src/ has no line in cmake/layers.txt"
        continue
    fi
    allowed_for "$unit"
    if [ -z "$allowed" ]; then
        [ -n "${unranked[$unit]+x}" ] ||
            fault "$rel: '$unit' has no rank: a folder of src/ or a line of cmake/layers.txt gives it one"
        unranked[$unit]=1
        continue
    fi
    label="'$unit'"
    [[ "$unit" == tests/* && -z "${rank[$unit]+x}" ]] &&
        label="'${unit#tests/}' (a test stands where its folder stands)"
    dir="${rel%/*}"
    while IFS= read -r include; do
        kind="${include:0:1}"
        name="${include:1:${#include}-2}"
        spelled="$name"
        [ "$kind" = '<' ] && spelled="<$name>"
        case "$name" in
            libtelnet.h) library=softmodem ;;
            gtest/* | gmock/*) library=tests ;;
            *) library="" ;;
        esac
        if [ "$library" = tests ]; then
            [[ "$unit" == tests/* ]] || fault "$rel: includes $spelled, which only the tests under tests/ use"
            continue
        elif [ -n "$library" ]; then
            [ "$unit" = "$library" ] || [ "$unit" = "tests/$library" ] ||
                fault "$rel: includes $spelled, an outside library that only '$library' and its tests use"
            continue
        fi
        resolve "$name" "$kind" "$dir"
        [ -n "$target" ] || continue
        shown="$spelled"
        [ "$target" = "src/$name" ] || [ "$target" = "tests/$name" ] || [ "$target" = "$dir/$name" ] ||
            shown="$spelled ($target)"
        if [[ "$target" == ../* ]]; then
            fault "$rel: includes $shown, outside the tree"
            continue
        fi
        unit_of "$target"
        [ "$owner" = "$unit" ] && continue
        if [ -z "$owner" ]; then
            fault "$rel: includes $shown, which is in none of the code's folders"
        elif [[ "$allowed" != *" $owner "* ]]; then
            fault "$rel: includes $shown, but '$owner' is not below $label"
        elif [ "$code" = program ] && [ "$unit" != src ] && [[ "$concrete" == *" $target "* ]]; then
            fault "$rel: includes the concrete $shown; only main.cpp joins those"
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^">]*[">]\).*/\1/p' "$file")
done

if [ "$faults" -ne 0 ]; then
    echo "check_layers: $faults include(s) against the layer order" >&2
    exit 1
fi
echo "check_layers: every include follows cmake/layers.txt"
