#!/usr/bin/env bash
# Builds the Debian package from a release build:
#   bash scripts/package.sh [OUTDIR]     (default build/package)
# gives OUTDIR/lintrace_<version>_<arch>.deb and prints its path. The build
# uses Debian's hardening flags (dpkg-buildflags) in its own tree,
# build/package-release, and links the system's shared libcurl, as a Debian
# package should (no library copies inside it); CPack computes the
# dependencies from the binaries.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/package}")
bash scripts/install-deps.sh

build=build/package-release
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS, so the preprocessor flags (_FORTIFY_SOURCE) go
# with the compiler's.
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLINTRACE_TESTS=OFF \
  --no-warn-unused-cli -DLINTRACE_CURL=system >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/lintrace_*.deb
