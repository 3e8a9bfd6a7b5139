// LINTRACE_TRACE: a transport that writes one line per exchange of the one
// it wraps, and changes nothing else.
#ifndef LINTRACE_HTTP_TRACE_H_
#define LINTRACE_HTTP_TRACE_H_

#include <memory>
#include <ostream>

#include "http/transport.h"

namespace lintrace::http {

// "trace: POST http://u:***@host/api/v1/lineage 201, sent 312 bytes,
// received 0 bytes, 4 ms", or "failed" in place of the status; received
// counts the bytes of the body that arrived, kept or read as they came.
// The password of the URL is masked; no header is shown.
std::unique_ptr<Transport> NewTracingTransport(std::unique_ptr<Transport> inner, std::ostream& out);

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_TRACE_H_
