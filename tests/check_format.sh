#!/usr/bin/env bash
# The project's C++ sources, every *.cpp and *.hpp, as clang-format 19 lays
# them out with the project's .clang-format: in a git checkout the files git
# tracks or would add (ignored ones, such as build folders, left out); in a
# copy of the sources without git, every such file but those in build
# folders. The *.hpp.in templates are not checked: their @VARIABLE@ places
# are not C++ until CMake fills them in. Skipped (exit 77) without
# clang-format-19: another version lays some lines out otherwise.
# Usage: check_format.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v clang-format-19 >/dev/null ||
    { echo "skipped: no clang-format-19 (scripts/test installs Debian's clang-format-19)"; exit 77; }
[ -f .clang-format ] || { echo "FAIL: no .clang-format in $PWD"; exit 1; }
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
    mapfile -d '' -t listed < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp')
    files=()
    for file in "${listed[@]}"; do
        [ -e "$file" ] && files+=("$file")  # not one deleted but not yet committed
    done
else
    # A build folder is the one that holds CMakeCache.txt, wherever it is.
    mapfile -d '' -t files < <(find . \( -name '.?*' -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
        -type f \( -name '*.cpp' -o -name '*.hpp' \) -printf '%P\0' | sort -z)
fi
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no C++ files found in $PWD"; exit 1; }
if ! clang-format-19 --style=file:.clang-format --dry-run --Werror "${files[@]}"; then
    echo "FAIL: the lines above depart from .clang-format; clang-format-19 -i FILE... lays them out"
    exit 1
fi
echo "ok: ${#files[@]} C++ files follow .clang-format"
