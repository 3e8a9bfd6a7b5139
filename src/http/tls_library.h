#ifndef LINTRACE_HTTP_TLS_LIBRARY_H_
#define LINTRACE_HTTP_TLS_LIBRARY_H_

#include <string_view>

namespace lintrace::http {

// Why TLS cannot be had in this run: empty while it can. With the bundled
// libcurl, OpenSSL lives in a library of its own, lintrace-tls.so, loaded at
// the first TLS connection; this is the reason that load failed.
std::string_view TlsLibraryError();

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_TLS_LIBRARY_H_
