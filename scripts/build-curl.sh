#!/usr/bin/env bash
# Builds the libcurl that the release binary links statically, from Debian's
# curl source package (upstream source plus Debian's patches): HTTP and HTTPS
# only, OpenSSL for TLS, zlib for gzip, and nothing else, as one static
# library installed under PREFIX (include/ and lib/libcurl.a).
#
#   scripts/build-curl.sh PREFIX
#
# A finished build is kept while nothing it was made from has changed: this
# script and its options, the version of Debian's curl source package that
# the machine's package lists offer (the candidate of libcurl4-openssl-dev,
# built from that source), and the installed versions of the OpenSSL and
# zlib development packages whose headers it is compiled against and whose
# static libraries the program links. When any of them moves (a Debian
# security update, say) the next configure run fetches and builds again:
# that is how the bundled program takes security fixes. Delete PREFIX to
# start over by hand.
#
# The source comes through `apt-get source`, from a private source list made
# of the machine's configured Debian entries with deb-src in place of deb,
# kept under PREFIX's parent; the machine's own apt configuration is not
# changed and root is not needed.
#
# Exit status: 0 built (or already built); 3 the source package could not be
# had (no mirror configured, no network, dpkg-source missing); 1 anything
# else (the build itself failed).
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
work="$prefix.work"

# What the library is made with. The transport (src/http/curl_transport.cc)
# uses: http and https, proxies (http, https and socks5h, Basic credentials),
# gzip decoding, a CA file and a hashed CA directory, and the error buffer.
# Redirects are followed by the transport itself. Everything else is left out.
curl_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF
  -DHTTP_ONLY=ON
  -DCURL_USE_OPENSSL=ON
  -DOPENSSL_USE_STATIC_LIBS=ON
  -DCURL_ZLIB=ON
  -DZLIB_USE_STATIC_LIBS=ON
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DUSE_NGHTTP2=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  -DENABLE_ARES=OFF
  -DENABLE_THREADED_RESOLVER=ON
  -DENABLE_IPV6=ON
  -DENABLE_UNIX_SOCKETS=OFF
  -DENABLE_WEBSOCKETS=OFF
  -DCURL_DISABLE_ALTSVC=ON
  -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_CRYPTO_AUTH=ON
  -DCURL_DISABLE_NTLM=ON
  -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_MIME=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_GETOPTIONS=ON
  -DCURL_DISABLE_LIBCURL_OPTION=ON
  # The trust store of Debian's own libcurl: the hashed directory. No bundle
  # file is built in; the transport names one only when asked to.
  -DCURL_CA_PATH=/etc/ssl/certs
  -DCURL_CA_BUNDLE=none
  -DCURL_CA_FALLBACK=OFF
)
# The version a package's candidate or, failing that, its installed copy has;
# "none" when the machine knows neither.
candidate_version() {
  local v
  v=$(apt-cache policy "$1" 2>/dev/null | sed -nE 's/^ *Candidate: *//p')
  [ -n "$v" ] && [ "$v" != "(none)" ] || v=$(installed_version "$1")
  printf '%s' "${v:-none}"
}
installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || printf 'none'
}
# A binary rebuild (+bN) is not a version of the source.
curl_wanted=$(candidate_version libcurl4-openssl-dev | sed -E 's/\+b[0-9]+$//')
stamp_text=$(printf '%s\n' "${curl_options[@]}"
  printf 'curl source %s\nlibssl-dev %s\nzlib1g-dev %s\n' \
    "$curl_wanted" "$(installed_version libssl-dev)" "$(installed_version zlib1g-dev)"
  cat "$0")
if [ -f "$prefix/lib/libcurl.a" ] && [ -f "$prefix/stamp" ] &&
   [ "$(cat "$prefix/stamp")" = "$stamp_text" ]; then
  exit 0
fi

unavailable() {
  echo "build-curl: the curl source package cannot be had: $*" >&2
  rm -rf "$work"
  exit 3
}

command -v apt-get >/dev/null || unavailable "apt-get is missing"
command -v dpkg-source >/dev/null || unavailable "dpkg-source is missing (package dpkg-dev)"

rm -rf "$work" "$prefix"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources" "$prefix"
start=$(date +%s)

# deb-src entries for the configured mirrors, suites and components.
shopt -s nullglob
n=0
for f in /etc/apt/sources.list.d/*.sources; do
  # deb822: every stanza of type deb also serves the sources.
  if grep -qiE '^Types:.*\bdeb\b' "$f"; then
    sed -E 's/^(Types:).*/\1 deb-src/I' "$f" > "$work/apt/sources/$n.sources"
    n=$((n + 1))
  fi
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" > "$work/apt/sources/$n.list"
  [ -s "$work/apt/sources/$n.list" ] && n=$((n + 1))
done
shopt -u nullglob
[ "$n" -gt 0 ] || unavailable "no Debian mirror is configured in /etc/apt"
touch "$work/apt/empty.list"

apt_options=(
  -o "Dir::Etc::SourceList=$work/apt/empty.list"
  -o "Dir::Etc::SourceParts=$work/apt/sources"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o "APT::Sandbox::User=$(id -un)"
  -o Debug::NoLocking=1
  -o Acquire::Retries=2
  -o Acquire::http::Timeout=30
)
echo "build-curl: fetching Debian's curl source package" >&2
apt-get "${apt_options[@]}" -qq update >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; unavailable "apt-get update failed"; }
# The version the machine's lists name, when the mirror still has it;
# otherwise the newest the mirror has.
fetched=""
if [ "$curl_wanted" != none ]; then
  (cd "$work" && apt-get "${apt_options[@]}" -qq source "curl=$curl_wanted") >>"$work/apt.log" 2>&1 &&
    fetched=1
fi
if [ -z "$fetched" ]; then
  (cd "$work" && apt-get "${apt_options[@]}" -qq source curl) >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; unavailable "apt-get source curl failed"; }
fi
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
[ -n "$src" ] && [ -f "$src/CMakeLists.txt" ] || unavailable "the unpacked source has no CMakeLists.txt"
version=$(cd "$work" && ls curl_*.dsc | sed 's/^curl_//; s/\.dsc$//')

# curl's CMake build reads the source lists itself, so the Debian patches
# that only rename the library for the GnuTLS and NSS flavours (in the
# automake files) play no part, and no autotools are needed.
echo "build-curl: building libcurl $version (http and https, OpenSSL, zlib, static)" >&2
cmake -S "$src" -B "$work/build" -G Ninja "${curl_options[@]}" \
  "-DCMAKE_INSTALL_PREFIX=$prefix" -DCMAKE_INSTALL_LIBDIR=lib >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" >>"$work/build.log" 2>&1 &&
  cmake --install "$work/build" >>"$work/build.log" 2>&1 ||
  [ -f "$prefix/lib/libcurl.a" ] ||
  { tail -n 40 "$work/build.log" >&2; echo "build-curl: the build failed, see $work/build.log" >&2; exit 1; }

printf '%s\n' "$version" > "$prefix/version"
printf '%s' "$stamp_text" > "$prefix/stamp"
rm -rf "$work"
echo "build-curl: libcurl $version in $prefix ($(($(date +%s) - start)) s)" >&2
