#!/usr/bin/env bash
# Copies the source tree for a test that builds or reads it as another
# user: where SOURCE_DIR is the top of a git checkout, the files git tracks,
# as the working tree has them; otherwise (an unpacked source package) every
# file but version control's, scripts/demo's output and every build
# folder's, wherever the build folder is and whatever its name (a folder
# holding CMakeCache.txt: build/ as well as a package build's
# obj-<triplet>), as a running build may change those as they are read.
# Usage: copy_source.sh SOURCE_DIR DEST_DIR
set -euo pipefail
source=$(realpath "$1") dest=$2
files() {
    local top file
    if top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) && [ "$(realpath "$top")" = "$source" ]; then
        git -C "$source" ls-files -z --cached | while IFS= read -r -d '' file; do
            # A tracked file deleted in the working tree is not copied.
            if [ -e "$source/$file" ] || [ -L "$source/$file" ]; then printf '%s\0' "$file"; fi
        done
    else
        (cd "$source" && find . \( -name .git -o -path ./demo-out \) -prune -o \
            -type d -exec test -e '{}/CMakeCache.txt' \; -prune -o -print0)
    fi
}
files | tar -C "$source" --null --verbatim-files-from --no-recursion -T - -cf - |
    tar -C "$dest" --no-same-owner -xf -
