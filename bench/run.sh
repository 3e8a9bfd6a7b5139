#!/usr/bin/env bash
# Runs the benchmark: installs what it needs (Debian 12, as root or through
# sudo), builds the release binary unless one is given, and starts
# bench/bench.py, which serves the answers from nginx on 127.0.0.1.
#
#   bash bench/run.sh [--binary PATH] [--smoke] [more options of bench/bench.py]
#
# Without --binary it runs scripts/build.sh and measures build/release/lintrace
# (or build/release/src/main/lintrace where the build puts it there).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  nginx jq hyperfine curl openssl time  # servers, rivals and tools
  build-essential libsimdjson-dev       # the floor programs
  libcurl4-openssl-dev                  # the program that only links libcurl
  librdkafka-dev                        # the Kafka mock cluster of target 10
  python3
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "bench: need root to install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
  fi
  echo "bench: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  # A policy-rc.d that refuses every start keeps the package's own nginx
  # service (listening on all interfaces) from being started by the install.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    own_policy=1
    trap '"${as_root[@]}" rm -f "$policy"' EXIT
  fi
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [ -n "$own_policy" ]; then
    "${as_root[@]}" rm -f "$policy"
    trap - EXIT
  fi
fi

binary=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --binary) binary="${args[i + 1]:-}" ;;
    --binary=*) binary="${args[i]#--binary=}" ;;
  esac
done

if [ -z "$binary" ]; then
  bash scripts/build.sh >&2
  for candidate in build/release/lintrace build/release/src/main/lintrace; do
    if [ -x "$candidate" ]; then
      binary="$candidate"
      break
    fi
  done
  [ -n "$binary" ] || { echo "bench: the build made no build/release/lintrace" >&2; exit 1; }
  args+=(--binary "$binary")
fi

exec python3 bench/bench.py "${args[@]}"
