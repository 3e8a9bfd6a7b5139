// Parse-only floor: reads standard input to its end into one growing buffer
// (kept with simdjson's padding at its end, so the bytes are not copied
// again) and builds simdjson's DOM of it, printing nothing. Exit status 1
// when the input is not JSON.
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  size_t cap = size_t{1} << 20, len = 0;
  char* buf = static_cast<char*>(std::malloc(cap + simdjson::SIMDJSON_PADDING));
  if (buf == nullptr) return 2;
  for (;;) {
    if (len == cap) {
      cap *= 2;
      char* grown = static_cast<char*>(std::realloc(buf, cap + simdjson::SIMDJSON_PADDING));
      if (grown == nullptr) return 2;
      buf = grown;
    }
    ssize_t got = read(0, buf + len, cap - len);
    if (got < 0) return 2;
    if (got == 0) break;
    len += static_cast<size_t>(got);
  }
  std::memset(buf + len, 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(reinterpret_cast<const uint8_t*>(buf), len, false).get(doc) !=
      simdjson::SUCCESS) {
    std::fputs("simdjson_parse: not JSON\n", stderr);
    return 1;
  }
  std::free(buf);
  return 0;
}
