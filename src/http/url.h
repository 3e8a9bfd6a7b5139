// URLs as the transport reads them. The parser keeps every part as written
// (escapes included) so that a request goes out exactly as the caller wrote
// it, and its error texts name the offending piece, because they reach the
// user inside the causes of failed requests.
#ifndef LINTRACE_HTTP_URL_H_
#define LINTRACE_HTTP_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace lintrace::http {

struct URL {
  std::string scheme;  // lower-cased; empty for a relative reference
  // The rest of "scheme:rest" when it does not begin with "/"
  // ("localhost:5000/x" has the scheme "localhost" and the opaque
  // "5000/x"); the other parts below are then empty.
  std::string opaque;
  bool has_authority = false;  // "//" came before the host
  bool has_user = false;       // user information ("user[:password]@")
  bool has_password = false;
  std::string raw_user;  // the user name as written
  std::string username;  // percent-decoded
  std::string password;  // percent-decoded
  std::string host;      // as written, with its port: "h", "h:80", "[::1]:80"
  std::string path;      // as written
  bool has_query = false;
  std::string query;  // as written, without the "?"
  bool has_fragment = false;
  std::string fragment;  // as written, without the "#"

  // The host without brackets and port: "::1" for "[::1]:80".
  std::string Hostname() const;
  // The port as written after the host, or empty.
  std::string Port() const;
  // The port, or the scheme's (80 for http, 443 for https) when none is
  // written.
  std::string EffectivePort() const;

  // The URL for messages: the parts as written, the path and query escaped
  // as they go out (see EscapeRequestPart), the password as "***".
  std::string Redacted() const;
  // The URL handed to libcurl: no user information, no fragment, an empty
  // port dropped, the path and query escaped as they go out.
  std::string ForRequest() const;
};

// Parses an absolute URL or a relative reference. The error is
// `parse "<url>": <reason>`, the URL quoted by QuoteRedacted and without its
// fragment, unless the fault lies in the fragment.
[[nodiscard]] Result<URL> ParseURL(std::string_view raw);

// Resolves `ref` (a Location header's value) against `base` by RFC 3986
// section 5.2: a reference without a host keeps the base's host and user
// information; dot segments of the result are removed. A reference that
// does not parse gives the parse error.
[[nodiscard]] Result<URL> ResolveReference(const URL& base, std::string_view ref);

// Whether a request can be made to `target`: an http or https URL with a
// host, a port of at most 65535 and a host name without colons outside
// brackets. The error is the reason alone; the transport puts the method and
// the URL in front.
[[nodiscard]] Status CheckRequestTarget(const URL& target);

// The one password redactor: `raw` with the password of its user information
// replaced by "***", for option summaries and every URL quoted in a message.
// A text that parses loses exactly the password the parser finds. In one that
// does not, nothing tells where its parts end, so more is masked rather than
// less: the user information runs from the first "//" (or from the start,
// without one) to the last "@", and everything after its first ":" goes.
std::string RedactPassword(std::string_view raw);

// Quote(RedactPassword(raw)).
std::string QuoteRedacted(std::string_view raw);

// Percent-encodes the bytes of a path or query that may not stand in a URL
// (space, '"', '<', '>', '\', '^', '`', '{', '|', '}', and every byte from
// 0x80 up); escapes already written, and everything else, stay as they are.
std::string EscapeRequestPart(std::string_view part);

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_URL_H_
