/*
 * Makes one header value from the hop's URL, the first URL and an optional key: a key decides
 * alone, otherwise one URL's user information is chosen and encoded, with SameOrigin guarding
 * whatever belongs to the first request.
 */
#include "http/authorization.h"

#include "base/ascii.h"

namespace lintrace::http {
namespace {

std::string Base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts a byte of 0x80 or more could sign-extend over its neighbours' bits.
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One or two bytes are left; '=' stands in for each missing one, so "u:" becomes "dTo=".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

bool SameOrigin(const URL& a, const URL& b) {
  return a.scheme == b.scheme && ascii::EqualFold(a.Hostname(), b.Hostname()) &&
         a.EffectivePort() == b.EffectivePort();
}

std::optional<std::string> AuthorizationFor(const URL& hop, const URL& first,
                                            std::string_view bearer) {
  if (!bearer.empty()) {
    if (!SameOrigin(hop, first)) return std::nullopt;
    return "Bearer " + std::string(bearer);
  }
  // The hop's own user information wins, even on the first origin.
  const URL* credentials = hop.has_user                               ? &hop
                           : first.has_user && SameOrigin(hop, first) ? &first
                                                                      : nullptr;
  if (credentials == nullptr) return std::nullopt;
  // The colon is written even when the password is empty.
  return "Basic " + Base64(credentials->username + ":" + credentials->password);
}

}  // namespace lintrace::http
