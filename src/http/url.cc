#include "http/url.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/text.h"

namespace lintrace::http {
namespace {

using ascii::HexValue;
using ascii::IsAlnum;
using ascii::IsHexDigit;

// Where a run of escapes stands, which decides what it may hold.
enum class Escapes {
  kPlain,  // user information, path, fragment: every escape well-formed
  kHost,   // a host name: see CheckEscapes
  kZone,   // the zone of an IPv6 literal, after "%25"
};

// The ASCII bytes a host may hold as they are: letters, digits, the
// unreserved and sub-delimiter marks, ':' and the brackets of a port and an
// IPv6 literal, and '<', '>' and '"', which a host cannot escape since it
// escapes only bytes beyond ASCII.
bool IsHostByte(unsigned char c) {
  static constexpr std::string_view kMarks = "-._~!$&'()*+,;=:[]<>\"";
  return IsAlnum(static_cast<char>(c)) || kMarks.find(static_cast<char>(c)) != kMarks.npos;
}

Error InvalidEscape(std::string_view escape) {
  return Error("invalid URL escape " + Quote(escape));
}

// Every "%" must start an escape of two hexadecimal digits. A host may
// escape only bytes beyond ASCII, and "%25", which brings in the zone of an
// IPv6 literal; a zone may escape only what a host could hold as it is (and
// the space). Hosts and zones must not hold other ASCII bytes unescaped.
[[nodiscard]] Status CheckEscapes(std::string_view s, Escapes where) {
  const bool host = where != Escapes::kPlain;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        return std::unexpected(InvalidEscape(s.substr(i, 3)));
      }
      std::string_view escape = s.substr(i, 3);
      if (where == Escapes::kHost && HexValue(s[i + 1]) < 8 && escape != "%25") {
        return std::unexpected(InvalidEscape(escape));
      }
      if (where == Escapes::kZone) {
        auto v = static_cast<unsigned char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
        if (escape != "%25" && v != ' ' && !IsHostByte(v)) {
          return std::unexpected(InvalidEscape(escape));
        }
      }
      i += 3;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (host && c < 0x80 && !IsHostByte(c)) {
      return std::unexpected(Error("invalid character " + Quote(s.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  return {};
}

// Decodes escapes already checked by CheckEscapes.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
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

[[nodiscard]] Status InvalidPort(std::string_view colon_port) {
  return std::unexpected(Error("invalid port " + Quote(colon_port) + " after host"));
}

// A host is a name or address with an optional ":port", or a bracketed IPv6
// literal (perhaps with a "%25zone") and an optional ":port".
[[nodiscard]] Status CheckHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::unexpected(Error("missing ']' in host"));
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (Status ok = CheckEscapes(host.substr(0, zone), Escapes::kHost); !ok) return ok;
      if (Status ok = CheckEscapes(host.substr(zone, close - zone), Escapes::kZone); !ok) {
        return ok;
      }
      return CheckEscapes(host.substr(close), Escapes::kHost);
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
  }
  return CheckEscapes(host, Escapes::kHost);
}

// User information may hold the unreserved and sub-delimiter marks, ':',
// '%' for escapes and '@' (the last '@' of the authority ends it).
bool ValidUserinfo(std::string_view s) {
  static constexpr std::string_view kMarks = "-._:~!$&'()*+,;=%@";
  return std::ranges::all_of(s, [](char c) { return IsAlnum(c) || kMarks.find(c) != kMarks.npos; });
}

// "[user[:password]@]host", split at the last '@'.
[[nodiscard]] Status ParseAuthority(std::string_view authority, URL& url) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (Status ok = CheckHost(host); !ok) return ok;
  url.host = std::string(host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return std::unexpected(Error("invalid user information"));
  size_t colon = userinfo.find(':');
  std::string_view user = userinfo.substr(0, colon);
  if (Status ok = CheckEscapes(user, Escapes::kPlain); !ok) return ok;
  url.has_user = true;
  url.raw_user = std::string(user);
  url.username = Unescape(user);
  if (colon != std::string_view::npos) {
    std::string_view password = userinfo.substr(colon + 1);
    if (Status ok = CheckEscapes(password, Escapes::kPlain); !ok) return ok;
    url.has_password = true;
    url.password = Unescape(password);
  }
  return {};
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// "scheme:rest" when the text begins with a scheme (a letter, then letters,
// digits, '+', '-' or '.', then ':'), else nullopt.
std::optional<SchemeSplit> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (ascii::IsAlpha(c)) continue;
    if (ascii::IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::nullopt;
      continue;
    }
    if (c == ':' && i > 0) return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    return std::nullopt;
  }
  return std::nullopt;
}

bool HasControlByte(std::string_view s) {
  return std::ranges::any_of(
      s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

constexpr char kControlByte[] = "invalid control character in URL";

// A URL without its fragment.
[[nodiscard]] Result<URL> Parse(std::string_view raw) {
  if (HasControlByte(raw)) return std::unexpected(Error(kControlByte));
  URL url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  if (raw.starts_with(':')) return std::unexpected(Error("missing protocol scheme"));
  std::string_view rest = raw;
  if (auto split = SplitScheme(raw)) {
    url.scheme = ascii::ToLower(split->scheme);
    rest = split->rest;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986).
      url.opaque = std::string(rest);
      return url;
    }
    // A relative reference whose first segment holds a colon would read as
    // a scheme elsewhere (RFC 3986 section 3.3).
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return std::unexpected(Error("first path segment in URL cannot contain colon"));
    }
  }
  // "///x" without a scheme is a path, not an empty authority.
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    url.has_authority = true;
    if (Status ok = ParseAuthority(authority, url); !ok) return std::unexpected(ok.error());
  }
  if (Status ok = CheckEscapes(rest, Escapes::kPlain); !ok) return std::unexpected(ok.error());
  url.path = std::string(rest);
  return url;
}

// [begin, end) of the password in `raw`, or {0, 0} when there is none.
using Span = std::pair<size_t, size_t>;

// The password of user information written without "//" in front, where
// the server's URL lacks its scheme ("user:pw@host:5000", which parses with
// the scheme "user"): in the text before the first '/', from after the first
// ':' to the last '@'.
Span SchemelessPasswordSpan(std::string_view raw) {
  std::string_view head = raw.substr(0, raw.find('/'));
  size_t at = head.rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  size_t colon = head.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {0, 0};
  return {colon + 1, at};
}

// The password as the parser finds it: after the scheme, "//", then up to
// the last '@' of the authority, after the first ':'; without "//", as
// SchemelessPasswordSpan finds it.
Span ParsedPasswordSpan(std::string_view raw) {
  size_t offset = 0;
  bool has_scheme = false;
  if (auto split = SplitScheme(raw)) {
    offset = split->scheme.size() + 1;
    has_scheme = true;
  }
  std::string_view rest = raw.substr(offset);
  if (!rest.starts_with("//")) return SchemelessPasswordSpan(raw);
  if (!has_scheme && rest.starts_with("///")) return {0, 0};
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {0, 0};
  return {offset + 2 + colon + 1, offset + 2 + at};
}

// The password of a text that does not parse (see RedactPassword).
Span LoosePasswordSpan(std::string_view raw) {
  size_t slashes = raw.find("//");
  size_t begin = slashes == std::string_view::npos ? 0 : slashes + 2;
  size_t at = raw.rfind('@');
  if (at == std::string_view::npos || at < begin) return {0, 0};
  size_t colon = raw.substr(begin, at - begin).find(':');
  if (colon == std::string_view::npos) return {0, 0};
  return {begin + colon + 1, at};
}

std::string Mask(std::string_view raw, Span password) {
  if (password.first == 0) return std::string(raw);
  std::string shown(raw.substr(0, password.first));
  shown += "***";
  shown += raw.substr(password.second);
  return shown;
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
    s = Mask(s, SchemelessPasswordSpan(s));
  } else {
    if (has_authority || has_user || !host.empty()) {
      s += "//";
      if (has_user) s += raw_user + (has_password ? ":***@" : "@");
      s += host;
    }
    s += EscapeRequestPart(path);
  }
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // a literal joined to a temporary string.
  if (has_query) {
    s += '?';
    s += EscapeRequestPart(query);
  }
  if (has_fragment) {
    s += '#';
    s += fragment;
  }
  return s;
}

std::string URL::ForRequest() const {
  std::string authority = host;
  if (Port().empty() && authority.ends_with(':')) authority.pop_back();
  std::string s = scheme + "://" + authority + EscapeRequestPart(path);
  if (has_query) {
    s += '?';
    s += EscapeRequestPart(query);
  }
  return s;
}

Result<URL> ParseURL(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view without_fragment = raw.substr(0, hash);
  auto fail = [](std::string_view shown, const Error& reason) {
    return std::unexpected(
        Error("parse " + Quote(Mask(shown, LoosePasswordSpan(shown))) + ": " + reason.text()));
  };
  Result<URL> url = Parse(without_fragment);
  if (!url) return fail(without_fragment, url.error());
  if (hash != std::string_view::npos) {
    // The fragment never goes out, but a control byte in it is refused like
    // one anywhere else: nothing good comes of it in a URL given to the tool.
    std::string_view fragment = raw.substr(hash + 1);
    if (HasControlByte(fragment)) return fail(raw, Error(kControlByte));
    if (Status ok = CheckEscapes(fragment, Escapes::kPlain); !ok) return fail(raw, ok.error());
    url->has_fragment = true;
    url->fragment = std::string(fragment);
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

Status CheckRequestTarget(const URL& target) {
  auto fail = [](std::string reason) { return std::unexpected(Error(std::move(reason))); };
  if (target.scheme != "http" && target.scheme != "https") {
    return fail("unsupported protocol scheme " + Quote(target.scheme));
  }
  if (target.host.empty()) return fail("http: no Host in request URL");
  if (std::string port = target.Port();
      port.size() > 5 || (!port.empty() && std::stoi(port) > 65535)) {
    return fail("dial tcp: address " + port + ": invalid port");
  }
  if (!target.host.starts_with('[') && target.Hostname().find(':') != std::string::npos) {
    // "h:5000:1": the last colon starts the port, and what is left is no
    // host a connection can be made to.
    return fail("dial tcp: address " + target.Hostname() + ":" + target.EffectivePort() +
                ": too many colons in address");
  }
  return {};
}

std::string RedactPassword(std::string_view raw) {
  return Mask(raw, ParseURL(raw) ? ParsedPasswordSpan(raw) : LoosePasswordSpan(raw));
}

std::string QuoteRedacted(std::string_view raw) { return Quote(RedactPassword(raw)); }

std::string EscapeRequestPart(std::string_view part) {
  return ascii::PercentEncode(part, [](unsigned char c) {
    if (c <= ' ' || c >= 0x7f) return false;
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
        return false;
      default:
        return true;
    }
  });
}

}  // namespace lintrace::http
