// The fuzz targets' one assertion: a property that does not hold names its
// line and aborts, so that libFuzzer keeps the input that broke it.
#ifndef LINTRACE_FUZZ_CHECK_H_
#define LINTRACE_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <source_location>

inline void Check(bool ok, std::source_location where = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed at %s:%u\n", where.file_name(),
               static_cast<unsigned>(where.line()));
  std::abort();
}

#endif  // LINTRACE_FUZZ_CHECK_H_
