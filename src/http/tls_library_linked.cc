// OpenSSL linked into the program itself: TLS is always there.
#include "http/tls_library.h"

namespace lintrace::http {

std::string_view TlsLibraryError() { return {}; }

}  // namespace lintrace::http
