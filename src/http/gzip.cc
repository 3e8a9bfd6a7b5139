/*
 * Compresses a byte string into gzip form with one zlib deflate call and reports a failed start or
 * an incomplete stream as an error.
 */
#include "http/gzip.h"

#include <zlib.h>

namespace lintrace::http {

Result<std::string> Gzip(std::string_view bytes) {
  z_stream z{};
  // 15 window bits, plus 16 for the gzip header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(Error("gzip: cannot start the compression"));
  }
  // deflateBound gives the largest size the output can take, so a single call with Z_FINISH can
  // reach Z_STREAM_END.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) return std::unexpected(Error("gzip: the compression failed"));
  return out;
}

}  // namespace lintrace::http
