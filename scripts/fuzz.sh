#!/usr/bin/env bash
# Builds one libFuzzer target with clang 19 (ASan and UBSan on) in build/fuzz
# and runs it for SECONDS, starting from fuzz/corpus/TARGET. New inputs go to
# build/fuzz/corpus/TARGET, a failing input to build/fuzz/artifacts/.
#   bash scripts/fuzz.sh TARGET (a fuzz/TARGET.cc: json_fuzzer, answer_fuzzer, ...) [SECONDS, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
[ -f "fuzz/$target.cc" ] || { echo "fuzz: no fuzz/$target.cc" >&2; exit 2; }
bash scripts/install-deps.sh --checks
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DLINTRACE_FUZZ=ON -DLINTRACE_SANITIZE=ON -DLINTRACE_TESTS=OFF >/dev/null
cmake --build build/fuzz --target "$target"
mkdir -p "build/fuzz/corpus/$target" build/fuzz/artifacts
log="build/fuzz/$target.log"
if ! "build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
     -artifact_prefix=build/fuzz/artifacts/ "build/fuzz/corpus/$target" "fuzz/corpus/$target" \
     >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "fuzz: $target failed; the input is in build/fuzz/artifacts/, the log in $log" >&2
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "fuzz: $target ran ${runs:-?} inputs in ${seconds} s without a fault"
