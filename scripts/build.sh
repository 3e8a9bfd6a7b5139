#!/usr/bin/env bash
# Installs what is missing and builds the optimised binary: build/release/lintrace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLINTRACE_TESTS=OFF >/dev/null
cmake --build build/release
