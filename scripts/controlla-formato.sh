#!/usr/bin/env bash
# Fails when a C++ source of the repository differs from .clang-format's style.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sorgenti < <(git ls-files '*.cpp' '*.hpp' '*.hpp.in')
if [[ ${#sorgenti[@]} -gt 0 ]]; then
    clang-format --dry-run --Werror "${sorgenti[@]}"
fi
