// libFuzzer target for the proxy choice over arbitrary environments. The
// input, split at NUL bytes, gives HTTP_PROXY, HTTPS_PROXY, NO_PROXY, their
// lower-case forms and the request URL. Whatever the variables hold, the
// choice must be made or fail with its own error, the same way twice; a
// loopback host and NO_PROXY=* never get a proxy; a chosen proxy is
// scheme://host:port with no user information, its credentials apart, and
// its host and port kept as they stand in it.
// Build with -DLINTRACE_FUZZ=ON and clang.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "check.h"
#include "http/proxy.h"
#include "http/url.h"

namespace {

// Hosts that must never go through a proxy: the loopback names and
// addresses in their usual written forms.
bool Loopback(const std::string& host) {
  const std::string lower = lintrace::ascii::ToLower(host);
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, lower.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

void CheckProxyURL(const lintrace::http::Proxy& proxy) {
  const std::string& url = proxy.url;
  const std::size_t scheme_end = url.find("://");
  Check(scheme_end != std::string::npos);
  const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
  Check(scheme == "http" || scheme == "https" || scheme == "socks5h");
  const std::string_view rest = std::string_view(url).substr(scheme_end + 3);
  Check(rest.find('@') == std::string_view::npos && rest.find('/') == std::string_view::npos);
  const std::size_t colon = rest.rfind(':');
  Check(colon != std::string_view::npos && colon + 1 < rest.size());
  Check(rest.substr(colon + 1).find_first_not_of("0123456789") == std::string_view::npos);
  Check(colon > 0);
  // The host and port kept for the error texts are the ones handed to libcurl.
  const std::string host =
      proxy.host.find(':') != std::string::npos ? "[" + proxy.host + "]" : proxy.host;
  Check(rest == host + ":" + proxy.port);
  if (!proxy.has_credentials) Check(proxy.username.empty() && proxy.password.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (std::size_t start = 0; parts.size() < 7;) {
    const std::size_t nul = input.find('\0', start);
    parts.emplace_back(input.substr(start, nul == input.npos ? input.npos : nul - start));
    if (nul == input.npos) break;
    start = nul + 1;
  }
  parts.resize(7);
  static const char* const kNames[] = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                                       "http_proxy", "https_proxy", "no_proxy"};
  lintrace::Environment env;
  for (int i = 0; i < 6; ++i) {
    if (!parts[i].empty()) env.Set(kNames[i], parts[i]);
  }
  auto target = lintrace::http::ParseURL(parts[6].empty() ? "http://lineage.example/" : parts[6]);
  if (!target || (target->scheme != "http" && target->scheme != "https")) return 0;

  const lintrace::http::ProxyChoice choice(env);
  auto chosen = choice.For(*target);
  auto again = choice.For(*target);
  Check(chosen.has_value() == again.has_value());
  if (!chosen) {
    Check(chosen.error().text().starts_with("invalid proxy address \""));
    Check(chosen.error().text() == again.error().text());
    return 0;
  }
  Check(chosen->has_value() == again->has_value());
  if (!chosen->has_value()) return 0;
  const lintrace::http::Proxy& proxy = **chosen;
  Check(proxy.url == (*again)->url);
  CheckProxyURL(proxy);
  Check(!Loopback(target->Hostname()));
  const std::string_view no_proxy =
      env.Get("NO_PROXY").empty() ? env.Get("no_proxy") : env.Get("NO_PROXY");
  Check(no_proxy != "*");
  return 0;
}
