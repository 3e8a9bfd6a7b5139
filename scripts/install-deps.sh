#!/usr/bin/env bash
# Installs what building and testing lintrace needs on Debian 12, as root
# (or through sudo). Does nothing when everything is present. With --checks
# it adds what scripts/test.sh needs beyond the tests: the formatter and the
# fuzzers' compiler.
set -euo pipefail

packages=(
  g++ cmake ninja-build          # compiler and build
  libcurl4-openssl-dev           # HTTP and TLS: the shared libcurl
  dpkg-dev libssl-dev zlib1g-dev # the bundled static libcurl: its source package, OpenSSL, zlib
  libgtest-dev                   # unit tests
  python3 python3-jsonschema     # test server and event schema checks
  openssl ca-certificates        # throwaway CA for the TLS tests; system trust store
  # installing: manual pages, completion, pictures, the Debian package
  groff-base zsh graphviz        # man page and zsh completion checks; dot for lintrace-graph
  dpkg-dev file lintian          # CPack's dependency list, and the package check
  strace                         # the bundled build's deferred TLS set-up check
  debootstrap iproute2           # the Debian 13 root of the install tests, its loopback
  libyaml-cpp-dev                # openlineage.yml
  libexpat1-dev                  # JUnit XML test reports (static archive in the bundled build)
  librdkafka-dev kcat            # the kafka transport (loaded at run time), its tests
)
if [ "${1:-}" = --checks ]; then
  packages+=(
    clang-format                 # clang-format-14, the version the tree is formatted with
    clang-19 libclang-rt-19-dev  # the fuzz targets: clang with libFuzzer and the sanitizers
  )
fi

missing=()
for p in "${packages[@]}"; do
  [[ "$p" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo env DEBIAN_FRONTEND=noninteractive) # sudo drops the environment
fi
# One line says what is installed; apt's own output (and debconf's notes, such
# as "delaying package configuration, since apt-utils is not installed") goes
# to a log that is shown only when apt fails.
echo "install-deps: installing ${#missing[@]} Debian packages (a minute or two): ${missing[*]}" >&2
log=$(mktemp /tmp/lintrace-install-deps.XXXXXX)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { "${as_root[@]}" apt-get update -qq &&
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get failed" >&2
  exit 1
fi
