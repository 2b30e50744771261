#!/usr/bin/env bash
# `cmake --install` of the build into a scratch prefix: both programs and both manual
# pages in place, and the project's one version in each program's --version and in
# each page's title line.
set -euo pipefail
cmake=$1 build=$2 version=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "install: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for program in vandro vandro-patch; do
    [ -x "$prefix/bin/$program" ] || fail "no bin/$program"
    said=$("$prefix/bin/$program" --version)
    [ "$said" = "$program $version" ] || fail "$program --version says '$said', not '$program $version'"
    page="$prefix/share/man/man1/$program.1"
    [ -f "$page" ] || fail "no share/man/man1/$program.1"
    title=$(head -n 1 "$page")
    case "$title" in
        *"\"vandro $version\""*) ;;
        *) fail "$program.1 has the title line '$title'" ;;
    esac
    if grep -q '@[A-Z_]*@' "$page"; then fail "$program.1 keeps a placeholder"; fi
done
echo "install: both programs and both pages, version $version"
