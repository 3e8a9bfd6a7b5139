#include "base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/ascii.h"

namespace lintrace::unicode {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Code points first, first + stride, ..., last map to themselves + delta.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

#include "base/unicode_tables.inc"

// The last entry whose first code point is <= c, or end if there is none.
// Both tables are sorted by `first` and their ranges are disjoint.
template <typename T, std::size_t N>
const T* Find(const T (&table)[N], char32_t c) {
  const T* it = std::upper_bound(std::begin(table), std::end(table), c,
                                 [](char32_t v, const T& e) { return v < e.first; });
  if (it == std::begin(table)) return std::end(table);
  --it;
  return c <= it->last ? it : std::end(table);
}

}  // namespace

char32_t SimpleUpper(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(ascii::ToUpper(static_cast<char>(c)));
  const CaseRun* run = Find(kUpperRuns, c);
  if (run == std::end(kUpperRuns) || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

bool IsPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return Find(kPrintRanges, c) != std::end(kPrintRanges);
}

bool IsWhiteSpace(char32_t c) {
  // The White_Space property is small and stable, so it is listed here
  // rather than generated.
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace lintrace::unicode
