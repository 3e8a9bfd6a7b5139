#!/usr/bin/env bash
# Installs what is missing and builds the optimised binary: build/release/lintrace.
# It links the bundled static libcurl (scripts/build-curl.sh, built once and
# kept in build/deps/), or the system's shared one when LINTRACE_CURL=system
# or when the curl source package cannot be had.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLINTRACE_TESTS=OFF \
  -DLINTRACE_CURL="${LINTRACE_CURL:-bundled}" >/dev/null
echo "build: compiling build/release/lintrace (with lintrace-tls.so beside it, for TLS) and build/release/lintrace-graph" >&2
cmake --build build/release
