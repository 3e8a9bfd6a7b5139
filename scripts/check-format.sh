#!/usr/bin/env bash
# Fails, naming the places, when a tracked C++ file differs from what
# clang-format 14 makes of it with the repository's .clang-format. To fix:
#   git ls-files -z -- '*.cc' '*.h' | xargs -0 clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cc' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
echo "check-format: $(git ls-files -- '*.cc' '*.h' | wc -l) files formatted"
