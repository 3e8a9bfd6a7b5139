// libFuzzer target for the URL parser, which reads Location headers from the
// network. Any input must parse or fail cleanly; what parses must give a
// request URL with no byte that could split or bend a request line, a form
// for messages that hides the password, and references that resolve by the
// rules in url.h. The input is a reference resolved against a fixed base, or
// "base\nreference" to fuzz the base too. Build with -DLINTRACE_FUZZ=ON and
// clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "http/url.h"

namespace {

using lintrace::http::URL;

// Stops the run, naming the line of the property that failed.
// What the transport would request: an http or https URL with a host.
bool Requestable(const URL& url) {
  return (url.scheme == "http" || url.scheme == "https") && !url.host.empty();
}

// "scheme://authority" followed by the path and query, with no fragment and
// no user information; only the host may hold bytes from 0x80 up (the parser
// keeps a host as written), nothing may be a space or a control character.
void CheckForRequest(const URL& url) {
  if (!Requestable(url)) return;
  const std::string s = url.ForRequest();
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    Check(c > ' ' && c != 0x7f && c != '#');
  }
  const std::size_t authority = s.find("://");
  Check(authority != std::string::npos);
  const std::size_t after = s.find_first_of("/?", authority + 3);
  const std::string_view host = std::string_view(s).substr(
      authority + 3, after == std::string::npos ? s.npos : after - authority - 3);
  Check(host.find('@') == std::string_view::npos);
  if (after != std::string::npos) {
    for (char ch : std::string_view(s).substr(after)) {
      Check(static_cast<unsigned char>(ch) < 0x80);
    }
  }
}

// The forms for messages show the user name and "***" for the password.
void CheckRedacted(const URL& url, std::string_view raw) {
  if (!url.has_password) return;
  const std::string shown = url.raw_user + ":***@";
  Check(url.Redacted().find(shown) != std::string::npos);
  Check(lintrace::http::QuoteRedacted(raw).find(shown) != std::string::npos);
}

void CheckParsed(const URL& url, std::string_view raw) {
  CheckForRequest(url);
  CheckRedacted(url, raw);
  // The form for messages reads back as the same URL.
  auto again = lintrace::http::ParseURL(url.Redacted());
  Check(again.has_value());
  Check(again->Redacted() == url.Redacted());
}

bool HasDotSegment(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

void CheckResolved(const URL& base, std::string_view raw_ref) {
  auto ref = lintrace::http::ParseURL(raw_ref);
  auto resolved = lintrace::http::ResolveReference(base, raw_ref);
  Check(ref.has_value() == resolved.has_value());
  if (!resolved) {
    Check(resolved.error().text() == ref.error().text());
    return;
  }
  CheckForRequest(*resolved);
  if (!ref->scheme.empty() || ref->has_authority) {
    // A reference that names its own host never takes the base's
    // credentials along.
    Check(resolved->has_user == ref->has_user && resolved->password == ref->password);
  } else {
    Check(resolved->scheme == base.scheme && resolved->host == base.host);
    Check(resolved->has_user == base.has_user && resolved->password == base.password);
  }
  if (!ref->path.empty()) Check(!HasDotSegment(resolved->path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  std::string_view raw_base = "http://alice:s3cret@127.0.0.1:5000/api/v1/namespaces?limit=1";
  std::string_view raw_ref = input;
  if (newline != std::string_view::npos) {
    raw_base = input.substr(0, newline);
    raw_ref = input.substr(newline + 1);
  }
  (void)lintrace::http::QuoteRedacted(input);
  auto ref = lintrace::http::ParseURL(raw_ref);
  if (ref) CheckParsed(*ref, raw_ref);
  auto base = lintrace::http::ParseURL(raw_base);
  if (!base) return 0;
  CheckParsed(*base, raw_base);
  // The transport follows Location headers only from URLs it requested.
  if (Requestable(*base)) CheckResolved(*base, raw_ref);
  return 0;
}
