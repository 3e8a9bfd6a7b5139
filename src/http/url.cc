#include "http/url.h"

#include <optional>
#include <utility>

#include "base/text.h"

namespace lintrace::http {
namespace {

// The parts of a URL whose escapes are checked, as net/url names them.
enum class Part { kHost, kZone, kUserPassword, kPath, kFragment };

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// net/url's shouldEscape, for the parts above.
bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlnum(static_cast<char>(c))) return false;
  if (part == Part::kHost || part == Part::kZone) {
    // The sub-delimiters, ':' and the brackets of the port and of an IPv6
    // literal, and the three that Go lets through because hosts cannot
    // escape ASCII bytes.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (part) {
        case Part::kPath:
          return c == '?';
        case Part::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::kFragment:
          return false;
        default:
          break;
      }
  }
  if (part == Part::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  return true;
}

// Checks the escapes of one part as net/url's unescape does; the reason on
// failure.
std::optional<std::string> CheckEscapes(std::string_view s, Part part) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return "invalid URL escape " + Quote(s.substr(i, 3));
      }
      // A host may escape only bytes beyond ASCII, and "%25" which brings in
      // the zone of an IPv6 literal; a zone may escape only what it could
      // also hold as it is.
      std::string_view escape = s.substr(i, 3);
      if (part == Part::kHost && Unhex(s[i + 1]) < 8 && escape != "%25") {
        return "invalid URL escape " + Quote(escape);
      }
      if (part == Part::kZone) {
        auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (escape != "%25" && v != ' ' && ShouldEscape(v, Part::kHost)) {
          return "invalid URL escape " + Quote(escape);
        }
      }
      i += 3;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && ShouldEscape(c, part)) {
      return "invalid character " + Quote(s.substr(i, 1)) + " in host name";
    }
    ++i;
  }
  return std::nullopt;
}

// Decodes escapes already checked by CheckEscapes.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> CheckHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return "invalid port " + Quote(colon_port) + " after host";
    }
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (auto e = CheckEscapes(host.substr(0, zone), Part::kHost)) return e;
      if (auto e = CheckEscapes(host.substr(zone, close - zone), Part::kZone)) return e;
      return CheckEscapes(host.substr(close), Part::kHost);
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return "invalid port " + Quote(colon_port) + " after host";
    }
  }
  return CheckEscapes(host, Part::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::optional<std::string> ParseAuthority(std::string_view authority, URL& url) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto e = CheckHost(host)) return e;
  url.host = std::string(host);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return "net/url: invalid userinfo";
  size_t colon = userinfo.find(':');
  std::string_view user = userinfo.substr(0, colon);
  if (auto e = CheckEscapes(user, Part::kUserPassword)) return e;
  url.has_user = true;
  url.raw_user = std::string(user);
  url.username = Unescape(user);
  if (colon != std::string_view::npos) {
    std::string_view password = userinfo.substr(colon + 1);
    if (auto e = CheckEscapes(password, Part::kUserPassword)) return e;
    url.has_password = true;
    url.password = Unescape(password);
  }
  return std::nullopt;
}

// The scheme of "scheme:rest", or nullopt when there is none; an error
// when the text begins with ':'.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

std::optional<SchemeSplit> SplitScheme(std::string_view raw, std::optional<std::string>& error) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::nullopt;
      continue;
    }
    if (c == ':') {
      if (i == 0)
        error = "missing protocol scheme";
      else
        return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// net/url's parse of a URL without its fragment.
std::optional<std::string> Parse(std::string_view raw, URL& url) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "net/url: invalid control character in URL";
    }
  }
  if (raw == "*") {
    url.path = "*";
    return std::nullopt;
  }
  std::optional<std::string> error;
  std::string_view rest = raw;
  if (auto split = SplitScheme(raw, error)) {
    for (char c : split->scheme) url.scheme += Lower(c);
    rest = split->rest;
  }
  if (error) return error;

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986).
      url.opaque = std::string(rest);
      return std::nullopt;
    }
    // A relative reference whose first segment holds a colon would read as
    // a scheme elsewhere (RFC 3986 section 3.3).
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return "first path segment in URL cannot contain colon";
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    url.has_authority = true;
    if (auto e = ParseAuthority(authority, url)) return e;
  }
  if (auto e = CheckEscapes(rest, Part::kPath)) return e;
  url.path = std::string(rest);
  return std::nullopt;
}

// Where the password of `raw` stands, found by the same steps as Parse:
// [begin, end), or begin == end when there is none.
std::pair<size_t, size_t> PasswordSpan(std::string_view raw) {
  std::optional<std::string> error;
  size_t offset = 0;
  bool has_scheme = false;
  if (auto split = SplitScheme(raw, error)) {
    offset = split->scheme.size() + 1;
    has_scheme = true;
  }
  std::string_view rest = raw.substr(offset);
  if (!rest.starts_with("//") || (!has_scheme && rest.starts_with("///"))) return {0, 0};
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {0, 0};
  return {offset + 2 + colon + 1, offset + 2 + at};
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', in.starts_with('/') ? 1 : 0);
      out += in.substr(0, next);
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  if (size_t colon = h.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URL::Port() const {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || !ValidOptionalPort(std::string_view(host).substr(colon))) {
    return "";
  }
  return host.substr(colon + 1);
}

std::string URL::EffectivePort() const {
  std::string port = Port();
  if (!port.empty()) return port;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

std::string URL::Redacted() const {
  std::string s;
  if (!scheme.empty()) s = scheme + ":";
  if (!opaque.empty()) {
    s += opaque;
  } else {
    if (has_authority || has_user || !host.empty()) {
      s += "//";
      if (has_user) s += raw_user + (has_password ? ":***@" : "@");
      s += host;
    }
    s += EscapeRequestPart(path);
  }
  if (has_query) s += "?" + EscapeRequestPart(query);
  if (has_fragment) s += "#" + fragment;
  return s;
}

std::string URL::ForRequest() const {
  std::string authority = host;
  if (Port().empty() && authority.ends_with(':')) authority.pop_back();
  std::string s = scheme + "://" + authority + EscapeRequestPart(path);
  if (has_query) s += "?" + EscapeRequestPart(query);
  return s;
}

Result<URL> ParseURL(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view without_fragment = raw.substr(0, hash);
  URL url;
  if (auto e = Parse(without_fragment, url)) {
    return std::unexpected(Error("parse " + QuoteRedacted(without_fragment) + ": " + *e));
  }
  if (hash != std::string_view::npos) {
    std::string_view fragment = raw.substr(hash + 1);
    // Go lets control characters through in the fragment; they are refused
    // here too, since nothing good comes of them in a URL given to the tool.
    std::optional<std::string> e;
    for (char c : fragment) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        e = "net/url: invalid control character in URL";
        break;
      }
    }
    if (!e) e = CheckEscapes(fragment, Part::kFragment);
    if (e) {
      return std::unexpected(Error("parse " + QuoteRedacted(raw) + ": " + *e));
    }
    url.has_fragment = true;
    url.fragment = std::string(fragment);
  }
  return url;
}

Result<URL> ResolveReference(const URL& base, std::string_view ref) {
  Result<URL> parsed = ParseURL(ref);
  if (!parsed) return parsed;
  URL r = std::move(*parsed);
  if (!r.scheme.empty() || r.has_authority) {
    if (r.scheme.empty()) r.scheme = base.scheme;
    r.path = RemoveDotSegments(r.path);
    return r;
  }
  URL t = base;
  t.has_fragment = r.has_fragment;
  t.fragment = r.fragment;
  if (r.path.empty()) {
    if (r.has_query) {
      t.has_query = true;
      t.query = r.query;
    }
    return t;
  }
  t.has_query = r.has_query;
  t.query = r.query;
  if (r.path.starts_with('/')) {
    t.path = RemoveDotSegments(r.path);
  } else if (base.has_authority && base.path.empty()) {
    t.path = RemoveDotSegments("/" + r.path);
  } else {
    size_t slash = base.path.rfind('/');
    std::string merged = slash == std::string::npos ? "" : base.path.substr(0, slash + 1);
    t.path = RemoveDotSegments(merged + r.path);
  }
  return t;
}

std::string QuoteRedacted(std::string_view raw) {
  auto [begin, end] = PasswordSpan(raw);
  if (begin == end && begin == 0) return Quote(raw);
  std::string shown(raw.substr(0, begin));
  shown += "***";
  shown += raw.substr(end);
  return Quote(shown);
}

std::string EscapeRequestPart(std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(part.size());
  for (char ch : part) {
    auto c = static_cast<unsigned char>(ch);
    bool escape = c >= 0x80 || c <= ' ' || c == 0x7f;
    switch (c) {
      case '"':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}':
        escape = true;
    }
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace lintrace::http
