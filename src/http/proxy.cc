#include "http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/text.h"

namespace lintrace::http {
namespace {

// The first of the two variables that is set.
std::string FirstSet(const Environment& env, std::string_view upper, std::string_view lower) {
  std::string_view value = env.Get(upper);
  return std::string(value.empty() ? env.Get(lower) : value);
}

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port" (one colon) or "[v6]:port"; nullopt when the entry has
// no port written that way.
std::optional<HostPort> SplitHostPort(std::string_view s) {
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return std::nullopt;
    }
    return HostPort{s.substr(1, close - 1), s.substr(close + 2)};
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return HostPort{s.substr(0, colon), s.substr(colon + 1)};
}

[[nodiscard]] Result<Proxy> ParseProxy(const std::string& value) {
  // A value is often written without a scheme: one that does not parse, or
  // whose scheme is none of http, https and socks5 ("proxy:3128" reads as
  // scheme "proxy"), is tried again with "http://" in front.
  Result<URL> parsed = ParseURL(value);
  if (!parsed ||
      (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "socks5")) {
    if (Result<URL> with_http = ParseURL("http://" + value)) parsed = std::move(with_http);
  }
  auto invalid = [&](std::string reason) {
    return std::unexpected(Error("invalid proxy address " + Quote(value) + ": " + reason));
  };
  if (!parsed) return invalid(parsed.error().text());
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "socks5") {
    return invalid("unsupported proxy scheme " + Quote(parsed->scheme));
  }
  std::string hostname = parsed->Hostname();
  if (hostname.empty()) return invalid("no host");
  std::string port = parsed->Port();
  if (port.empty()) {
    port = parsed->scheme == "http" ? "80" : parsed->scheme == "https" ? "443" : "1080";
  }
  Proxy proxy;
  // A socks5 proxy is handed the host name, not an address resolved here
  // (socks5h to libcurl): the proxy may see names that this machine cannot.
  proxy.url = (parsed->scheme == "socks5" ? std::string("socks5h") : parsed->scheme) + "://" +
              (hostname.find(':') != std::string::npos ? "[" + hostname + "]" : hostname) + ":" +
              port;
  proxy.host = std::move(hostname);
  proxy.port = std::move(port);
  proxy.has_credentials = parsed->has_user;
  proxy.username = parsed->username;
  proxy.password = parsed->password;
  return proxy;
}

// The proxy a variable names, parsed; nullopt when it is unset.
std::optional<Result<Proxy>> ParseSet(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return ParseProxy(value);
}

}  // namespace

ProxyChoice::ProxyChoice(const Environment& env)
    : http_proxy_(ParseSet(FirstSet(env, "HTTP_PROXY", "http_proxy"))),
      https_proxy_(ParseSet(FirstSet(env, "HTTPS_PROXY", "https_proxy"))) {
  std::string no_proxy = FirstSet(env, "NO_PROXY", "no_proxy");
  size_t start = 0;
  while (start < no_proxy.size()) {
    size_t comma = std::min(no_proxy.find(',', start), no_proxy.size());
    std::string entry =
        ascii::ToLower(TrimSpace(std::string_view(no_proxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry == "*") {
      bypass_all_ = true;
      no_proxy_.clear();
      return;
    }
    if (!entry.empty()) AddNoProxyEntry(entry);
  }
}

void ProxyChoice::AddNoProxyEntry(std::string_view text) {
  Entry e;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    std::string_view address = text.substr(0, slash);
    std::string_view bits = text.substr(slash + 1);
    std::optional<IP> ip = ParseIP(address);
    int prefix = -1;
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    bool v4 = address.find(':') == std::string_view::npos;
    if (ip && ec == std::errc() && end == bits.data() + bits.size() && prefix >= 0 &&
        prefix <= (v4 ? 32 : 128)) {
      e.kind = Entry::Kind::kCIDR;
      e.ip = *ip;
      e.prefix = v4 ? prefix + 96 : prefix;
      no_proxy_.push_back(std::move(e));
    }
    return;  // a malformed block is ignored: one bad entry must not void the list
  }
  std::string_view host = text;
  std::string_view port;
  if (std::optional<HostPort> split = SplitHostPort(text)) {
    host = split->host;
    port = split->port;
  } else if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  e.port = std::string(port);
  if (std::optional<IP> ip = ParseIP(host)) {
    e.kind = Entry::Kind::kIP;
    e.ip = *ip;
    no_proxy_.push_back(std::move(e));
    return;
  }
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.starts_with('.')) host.remove_prefix(1);
  if (host.empty()) return;
  e.kind = Entry::Kind::kDomain;
  e.domain = std::string(host);
  no_proxy_.push_back(std::move(e));
}

std::optional<ProxyChoice::IP> ProxyChoice::ParseIP(std::string_view text) {
  std::string s(text);
  IP ip{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool ProxyChoice::Bypassed(const URL& target) const {
  std::string host = ascii::ToLower(TrimSpace(target.Hostname()));
  if (host.ends_with('.')) host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::optional<IP> ip = ParseIP(host);
  if (ip) {
    static constexpr IP kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bool mapped_v4 = std::all_of(ip->begin(), ip->begin() + 10, [](auto b) { return b == 0; }) &&
                     (*ip)[10] == 0xff && (*ip)[11] == 0xff;
    if (*ip == kV6Loopback || (mapped_v4 && (*ip)[12] == 127)) return true;
  }
  if (bypass_all_) return true;
  std::string port = target.EffectivePort();
  for (const Entry& e : no_proxy_) {
    if (!e.port.empty() && e.port != port) continue;
    switch (e.kind) {
      case Entry::Kind::kIP:
        if (ip && *ip == e.ip) return true;
        break;
      case Entry::Kind::kCIDR: {
        if (!ip) break;
        bool inside = true;
        for (int bit = 0; bit < e.prefix && inside; ++bit) {
          int mask = 0x80 >> (bit % 8);
          inside = ((*ip)[bit / 8] & mask) == (e.ip[bit / 8] & mask);
        }
        if (inside) return true;
        break;
      }
      case Entry::Kind::kDomain:
        if (host == e.domain || (host.size() > e.domain.size() && host.ends_with(e.domain) &&
                                 host[host.size() - e.domain.size() - 1] == '.')) {
          return true;
        }
        break;
    }
  }
  return false;
}

Result<std::optional<Proxy>> ProxyChoice::For(const URL& target) const {
  const std::optional<Result<Proxy>>* proxy = target.scheme == "https"  ? &https_proxy_
                                              : target.scheme == "http" ? &http_proxy_
                                                                        : nullptr;
  if (proxy == nullptr || !*proxy || Bypassed(target)) return std::optional<Proxy>();
  if (!**proxy) return std::unexpected((*proxy)->error());
  return std::optional<Proxy>(***proxy);
}

}  // namespace lintrace::http
