#include "main/json_forms.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lintrace {
namespace {

json::FlatValue named(std::string_view name) {
  json::FlatValue item;
  item.BeginObject();
  item.Key("name");
  item.Text(name);
  item.End();
  return item;
}

// The spooled lines come out whole and in order, however many; what is not
// settled can be taken back, what is cannot.
TEST(SpooledLinesTest, TakesBackWhatIsNotSettledAndWritesTheRest) {
  auto lines = SpooledLines::Make(::testing::TempDir());
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  SpooledLines& spool = **lines;
  // Enough lines to go past the in-memory buffer into the file.
  const std::string long_name(1000, 'x');
  std::string want;
  for (int i = 0; i < 600; ++i) {
    spool.Item(named(long_name + std::to_string(i)));
    want += R"({"name":")" + long_name + std::to_string(i) + "\"}\n";
  }
  spool.Settle();
  EXPECT_FALSE(spool.TakeBack(1));
  for (int i = 0; i < 400; ++i) spool.Item(named(long_name));
  EXPECT_TRUE(spool.TakeBack(399));
  want += R"({"name":")" + long_name + "\"}\n";
  spool.Item(named("last"));
  want += "{\"name\":\"last\"}\n";
  std::ostringstream out;
  ASSERT_TRUE(spool.WriteTo(out).has_value());
  EXPECT_EQ(out.str(), want);
}

TEST(SpooledLinesTest, AFolderThatCannotHoldItIsAnError) {
  auto lines = SpooledLines::Make("/nonexistent/folder");
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().text(),
            "cannot make a temporary file in /nonexistent/folder: no such file or directory");
}

}  // namespace
}  // namespace lintrace
