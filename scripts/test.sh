#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs
# every test: the unit tests and the end-to-end tests against the test server.
# Then builds the release binary (with the bundled static libcurl) and runs
# the end-to-end tests once more against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The sanitized build links the system's shared libcurl: the sanitizers'
# runtimes are shared libraries themselves, and this keeps that build path
# tested as well.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLINTRACE_SANITIZE=ON \
  -DLINTRACE_CURL=system >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$(nproc)"

bash scripts/build.sh
bin=build/release/lintrace
echo "test: end-to-end tests against the release binary $bin"
python=/usr/bin/python3  # Debian's, for its jsonschema
[ -x "$python" ] || python=python3
(cd tests/e2e && LINTRACE_BIN="$OLDPWD/$bin" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m unittest discover -s . -p 'test_*.py')
