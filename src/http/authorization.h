// Which Authorization header each request of an exchange carries.
#ifndef LINTRACE_HTTP_AUTHORIZATION_H_
#define LINTRACE_HTTP_AUTHORIZATION_H_

#include <optional>
#include <string>
#include <string_view>

#include "http/url.h"

namespace lintrace::http {

// Same scheme, same host (without regard to letter case) and same port, the
// scheme's own port filled in.
bool SameOrigin(const URL& a, const URL& b);

// The Authorization value for the request to `hop` of an exchange that
// began at `first`, or nothing.
//
// With an API key (`bearer` not empty): "Bearer <key>" while the hop goes to
// the first request's scheme, host and port, and nothing elsewhere; user
// information in either URL is then never sent.
//
// Without one: "Basic" and the user information of the hop's own URL, or of
// the first URL when the hop goes to its scheme, host and port; never the
// credentials of one host to another.
std::optional<std::string> AuthorizationFor(const URL& hop, const URL& first,
                                            std::string_view bearer);

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_AUTHORIZATION_H_
