#!/usr/bin/env bash
# Runs a lintrace program inside a Debian 13 ("trixie") root whose
# /etc/nsswitch.conf lists myhostname, mdns4_minimal and resolve: names from
# /etc/hosts and from a DNS server on loopback must resolve, an unknown name
# must fail with an error (tests/install/debian13.py).
#
#   bash tests/install/debian13.sh [LINTRACE]     (default build/release/lintrace)
#
# With --package, it installs a Debian package built on this machine into
# the same root with apt instead, as a user of Debian 13 would, prints the
# package's status and what the installed program says to "version", and
# removes the package again (tests/install/test_package.py):
#
#   bash tests/install/debian13.sh --package lintrace_1.0.0_amd64.deb
#
# The root is made once with debootstrap from the machine's Debian mirror
# (about 40 s and 250 MB) and kept in build/debian13-root; a second run
# takes a few seconds. It holds the libraries the package depends on, so
# that apt installs it without a network. LINTRACE_DEBIAN_MIRROR names
# another mirror. It needs root, debootstrap, unshare and chroot; where any
# is missing, or the root cannot be made, it says why and exits 77 (skipped).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
package=
if [ "${1:-}" = --package ]; then
  package=$(realpath "$2")
  [ -f "$package" ] || { echo "debian13: no package at $2" >&2; exit 1; }
else
  program=$(realpath "${1:-$source_dir/build/release/lintrace}")
fi
root="$source_dir/build/debian13-root"
# What the root holds besides the minimal system: the host modules of
# debian13.py's test and the package's libraries. A root made with another
# list is made again.
include=libnss-myhostname,libnss-mdns,libnss-resolve,dbus,libcurl4t64,libstdc++6,libexpat1

skip() {
  echo "debian13: skipped: $*" >&2
  exit 77
}

[ -n "$package" ] || [ -x "$program" ] || { echo "debian13: no program at $program" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot and a network namespace)"
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
unshare --net true 2>/dev/null || skip "cannot make a network namespace here"

# The first Debian mirror of the machine's apt configuration (not its
# security archive).
mirror() {
  if [ -n "${LINTRACE_DEBIAN_MIRROR:-}" ]; then
    echo "$LINTRACE_DEBIAN_MIRROR"
    return
  fi
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         /Types:[^\n]*deb/ && !/Suites:[^\n]*-security/ {
           for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, u, " "); print u[2]; exit }
         }' "$f"
  done
  # Either file may be missing (a machine with deb822 sources only).
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk '$1 == "deb" && $3 !~ /-security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }'
}

if [ "$(cat "$root/.lintrace-ready" 2>/dev/null)" != "$include" ]; then
  url=$(mirror | head -n 1)
  [ -n "$url" ] || skip "no Debian mirror in /etc/apt and LINTRACE_DEBIAN_MIRROR is not set"
  echo "debian13: making a Debian 13 root in $root from $url (once)" >&2
  rm -rf "$root" "$root.new"
  mkdir -p "$(dirname "$root")"
  if ! debootstrap --variant=minbase --include="$include" \
    trixie "$root.new" "$url" >"$root.log" 2>&1; then
    tail -n 5 "$root.log" >&2
    rm -rf "$root.new"
    skip "debootstrap could not make the root (log: $root.log)"
  fi
  mkdir -p "$root.new/usr/local/bin"
  echo "$include" >"$root.new/.lintrace-ready"
  mv "$root.new" "$root"
fi

if [ -n "$package" ]; then
  # apt resolves the package's dependencies against what the root holds;
  # its own output is shown only when it fails.
  in_root=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive)
  cp "$package" "$root/tmp/lintrace.deb"
  trap 'rm -f "$root/tmp/lintrace.deb"; "${in_root[@]}" dpkg --purge lintrace >/dev/null 2>&1 || true' EXIT
  if ! "${in_root[@]}" apt-get install -y -q --no-install-recommends /tmp/lintrace.deb \
    >"$root.apt.log" 2>&1; then
    cat "$root.apt.log" >&2
    echo "debian13: apt-get install failed" >&2
    exit 1
  fi
  "${in_root[@]}" dpkg-query -W -f='${Status}\n' lintrace
  "${in_root[@]}" lintrace version
  exit 0
fi

# A network namespace with only loopback: the servers and the program talk
# to 127.0.0.1 and nothing else.
exec unshare --net sh -c 'ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null; exec "$@"' sh \
  python3 "$here/debian13.py" "$root" "$program"
