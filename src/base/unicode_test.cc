#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lintrace::unicode {
namespace {

// Edges of the generated table: the ends of "First>/Last>" ranges and the
// gaps of unassigned code points.
TEST(IsPrintTest, Table) {
  const struct {
    char32_t c;
    bool want;
  } cases[] = {
      {0x1F, false},    {0x20, true},      {0x7E, true},     {0x7F, false},    {0x9F, false},
      {0xA0, false},    {0xA1, true},      {0xAD, false},    {0x0377, true},   {0x0378, false},
      {0x3400, true},   {0x4DBF, true},    {0x9000, true},   {0x25000, true},  {0xAC00, true},
      {0xD7A3, true},   {0xD7A4, false},   {0xD800, false},  {0xE000, false},  {0xF8FF, false},
      {0xFFFD, true},   {0xFFFE, false},   {0x1F600, true},  {0x20000, true},  {0x2A6DF, true},
      {0x2A6E0, false}, {0x323AF, true},   {0x323B0, false}, {0xE0001, false}, {0xE0100, true},
      {0xF0000, false}, {0x10FFFF, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPrint(c.c), c.want) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

// Ends of stride-1 and stride-2 runs, mappings far from the code point, and
// code points with no simple mapping.
TEST(SimpleUpperTest, Table) {
  const struct {
    char32_t c;
    char32_t want;
  } cases[] = {
      {U'a', U'A'},       {U'z', U'Z'},         {U'A', U'A'},     {U'{', U'{'},
      {0xB5, 0x039C},     {0xDF, 0xDF},         {0xF7, 0xF7},     {0xFF, 0x0178},
      {0x0100, 0x0100},   {0x0101, 0x0100},     {0x012F, 0x012E}, {0x0130, 0x0130},
      {0x0131, 0x49},     {0x017F, 0x53},       {0x01C5, 0x01C4}, {0x01C6, 0x01C4},
      {0x03C2, 0x03A3},   {0x1E9E, 0x1E9E},     {0xFB00, 0xFB00}, {0x10428, 0x10400},
      {0x1E943, 0x1E921}, {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SimpleUpper(c.c), c.want) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace lintrace::unicode
