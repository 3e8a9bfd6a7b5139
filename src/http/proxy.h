// The proxy of one request, chosen from the environment by the rules below,
// so that the transport never leaves the choice to libcurl's own reading of
// the same variables, which differs from them.
#ifndef LINTRACE_HTTP_PROXY_H_
#define LINTRACE_HTTP_PROXY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "http/url.h"

namespace lintrace::http {

struct Proxy {
  // For CURLOPT_PROXY: scheme, host and port, always with a port
  // ("http://proxy:3128"); the user information is taken out.
  std::string url;
  std::string host;  // without brackets: "::1" for "[::1]"
  std::string port;  // always set: the scheme's when none is written
  bool has_credentials = false;
  std::string username;  // percent-decoded
  std::string password;  // percent-decoded
};

class ProxyChoice {
 public:
  // Reads HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each upper-case name taking
  // precedence over the lower-case one; an empty variable counts as unset.
  explicit ProxyChoice(const Environment& env);

  // The proxy for a request to `target`, or nullopt to connect directly.
  // http URLs use HTTP_PROXY, https URLs HTTPS_PROXY (through a CONNECT
  // tunnel). "localhost", names under ".localhost", 127.0.0.0/8 and ::1 are
  // never proxied; the host is compared as written, never resolved. The
  // NO_PROXY entries, comma-separated: "*" for every host; "example.com" or
  // ".example.com" for that host and the hosts under it; an IP address or a
  // CIDR block for the request's IP address; any of these with ":port" for
  // that port only. A proxy value without a scheme means http://. The error,
  // when the proxy value cannot be used, is
  // `invalid proxy address "<value>": <reason>`.
  [[nodiscard]] Result<std::optional<Proxy>> For(const URL& target) const;

 private:
  using IP = std::array<std::uint8_t, 16>;  // IPv4 as ::ffff:a.b.c.d
  struct Entry {
    enum class Kind { kIP, kCIDR, kDomain } kind;
    IP ip{};
    int prefix = 0;      // kCIDR: leading bits compared
    std::string domain;  // kDomain: lower-case, without leading "." or "*."
    std::string port;    // empty: any port
  };

  static std::optional<IP> ParseIP(std::string_view text);
  void AddNoProxyEntry(std::string_view entry);
  bool Bypassed(const URL& target) const;

  // HTTP_PROXY and HTTPS_PROXY, each parsed once; unset: nullopt. A value
  // that cannot be used fails only the requests that would use it.
  std::optional<Result<Proxy>> http_proxy_;
  std::optional<Result<Proxy>> https_proxy_;
  bool bypass_all_ = false;
  std::vector<Entry> no_proxy_;
};

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_PROXY_H_
