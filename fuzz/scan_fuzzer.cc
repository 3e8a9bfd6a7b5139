// libFuzzer target for the contract between the body scanner and the
// decoders: once FirstValueEnd says the first value has ended, the rest of
// the body is never read, so every decoder must give on the prefix read so
// far exactly what it gives on the whole body (the same value, or the same
// error text). The scanner's answer must not depend on how the body is cut
// into pieces either. Build with -DLINTRACE_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/json.h"
#include "json/testing/reference.h"

namespace {

using lintrace::Result;
namespace json = lintrace::json;

std::string Written(const json::Value& v) {
  std::string out;
  json::WriteCompact(out, v);
  return out;
}

std::string Written(const std::vector<json::Value>& items) {
  std::string out;
  for (const json::Value& v : items) {
    json::WriteCompact(out, v);
    out += '\n';
  }
  return out;
}

// A value's written form, or its error text behind a marker no written
// value can begin with.
template <typename T>
std::string Outcome(const Result<T>& r) {
  return r ? Written(*r) : "error: " + r.error().text();
}

// Stops the run, naming the line of the property that failed.
// The length of the shortest prefix after which the scanner, fed one byte at
// a time, reports the end; npos when it never does.
std::size_t EndByteByByte(std::string_view body) {
  json::FirstValueEnd scanner;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (scanner.Feed(body.substr(i, 1))) {
      // Once ended, it stays ended, empty pieces included.
      Check(scanner.Feed("") && scanner.Feed(body.substr(i + 1)));
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Feeds the body in pieces of uneven lengths (empty ones among them) and
// returns how much had been fed when the scanner first reported the end.
std::size_t EndInPieces(std::string_view body) {
  json::FirstValueEnd scanner;
  std::uint32_t state = static_cast<std::uint32_t>(body.size()) * 2654435761u + 1;
  std::size_t fed = 0;
  while (fed < body.size()) {
    state = state * 1103515245u + 12345u;
    std::size_t n = (state >> 16) % 9;  // 0 to 8 bytes
    if (n > body.size() - fed) n = body.size() - fed;
    bool ended = scanner.Feed(body.substr(fed, n));
    fed += n;
    if (ended) return fed;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::size_t end = EndByteByByte(body);
  const std::size_t in_pieces = EndInPieces(body);
  if (end == std::string_view::npos) {
    Check(in_pieces == std::string_view::npos);
    return 0;
  }
  // The piece that held the last byte of the value is the one that ended it.
  Check(in_pieces != std::string_view::npos && in_pieces >= end && in_pieces - end < 9);

  const std::string_view prefix = body.substr(0, end);
  Check(Outcome(json::Decode(prefix)) == Outcome(json::Decode(body)));
  Check(Outcome(json::DecodeObject(prefix)) == Outcome(json::DecodeObject(body)));
  Check(Outcome(json::reference::Decode(prefix)) == Outcome(json::reference::Decode(body)));
  for (std::string_view key : {"jobs", "runs"}) {
    Check(Outcome(json::reference::DecodeEnvelope(prefix, key)) ==
          Outcome(json::reference::DecodeEnvelope(body, key)));
  }
  return 0;
}
