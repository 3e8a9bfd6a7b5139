// gzip (RFC 1952) of a request body, for servers that take
// Content-Encoding: gzip.
#ifndef LINTRACE_HTTP_GZIP_H_
#define LINTRACE_HTTP_GZIP_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace lintrace::http {

[[nodiscard]] Result<std::string> Gzip(std::string_view bytes);

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_GZIP_H_
