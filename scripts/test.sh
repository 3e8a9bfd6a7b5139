#!/usr/bin/env bash
# Installs what is missing and runs every check, the quick ones first: the
# format check; a release build with warnings as errors (and -Wshadow),
# linked with the bundled static libcurl, and every test against it; the
# sanitizer build (AddressSanitizer and UBSan), linked with the system's
# shared libcurl, and every test against it; a short run of each fuzz target.
# FUZZ_SECONDS sets the length of each fuzz run (0 skips them). After each
# suite, every skipped test is printed with its reason (scripts/skipped.py).
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs one build's tests, then lists what was skipped, pass or fail.
run_tests() {
  local build=$1 status=0
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --output-junit ctest-report.xml ||
    status=$?
  python3 scripts/skipped.py "$build/ctest-report.xml"
  return "$status"
}

bash scripts/install-deps.sh --checks
bash scripts/check-format.sh

cmake -S . -B build/werror -G Ninja -DCMAKE_BUILD_TYPE=Release -DLINTRACE_WERROR=ON >/dev/null
cmake --build build/werror
run_tests build/werror

# The sanitizers' runtimes are shared libraries themselves, so this build
# links the system's shared libcurl; that keeps the shared path tested too.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLINTRACE_SANITIZE=ON \
  -DLINTRACE_CURL=system >/dev/null
cmake --build build/test
run_tests build/test

fuzz_seconds=${FUZZ_SECONDS:-5}
if [ "$fuzz_seconds" -gt 0 ]; then
  for target in json_fuzzer scan_fuzzer stream_fuzzer url_fuzzer text_fuzzer options_fuzzer proxy_fuzzer \
    answer_fuzzer config_fuzzer report_fuzzer; do
    bash scripts/fuzz.sh "$target" "$fuzz_seconds"
  done
fi
