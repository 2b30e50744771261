#!/usr/bin/env bash
# Fails when a source file of src/ includes a folder that cmake/layers.txt does not put
# below its own, or when anything but main.cpp (and the class's own folder) includes one
# of the concrete platform classes. Usage: tools/check_layers.sh [SOURCE_ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
table="$root/cmake/layers.txt"

declare -A below=()
while IFS= read -r line; do
    [[ "$line" =~ ^([a-z]+):(.*)$ ]] || continue
    below["${BASH_REMATCH[1]}"]="${BASH_REMATCH[2]}"
done <"$table"

# Every folder a layer may reach: the folders below it, and theirs.
reach() {
    local seen=" $1 " todo="$1" layer dep
    while [ -n "$todo" ]; do
        set -- $todo
        layer=$1
        shift
        todo="$*"
        for dep in ${below[$layer]}; do
            case "$seen" in *" $dep "*) ;; *) seen+="$dep "; todo+=" $dep" ;; esac
        done
    done
    echo "$seen"
}

# The concrete classes behind the host and line seams: built and joined by main.cpp.
concrete="platform/real_host.h platform/console_tty.h line/tty_line.h softmodem/soft_modem.h"

faults=0
while IFS= read -r file; do
    rel="${file#"$root"/src/}"
    case "$rel" in */*) layer="${rel%%/*}" ;; *) layer="" ;; esac
    if [ -n "$layer" ] && [ -z "${below[$layer]+x}" ]; then
        echo "$rel: folder '$layer' has no line in cmake/layers.txt"
        faults=$((faults + 1))
        continue
    fi
    allowed=""
    [ -n "$layer" ] && allowed="$(reach "$layer")"
    while IFS= read -r include; do
        target="${include%%/*}"
        [ "$target" = "$include" ] && continue  # a file beside this one
        [ -z "${below[$target]+x}" ] && continue  # not a folder of src/
        if [ -n "$layer" ]; then
            case "$allowed" in
                *" $target "*) ;;
                *)
                    echo "$rel: includes $include, but '$target' is not below '$layer'"
                    faults=$((faults + 1))
                    ;;
            esac
            case " $concrete " in
                *" $include "*)
                    if [ "$target" != "$layer" ]; then
                        echo "$rel: includes the concrete $include; only main.cpp joins those"
                        faults=$((faults + 1))
                    fi
                    ;;
            esac
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$root/src" -name '*.cpp' -o -name '*.h' | sort)

if [ "$faults" -ne 0 ]; then
    echo "check_layers: $faults include(s) against the layer order" >&2
    exit 1
fi
echo "check_layers: every include follows cmake/layers.txt"
