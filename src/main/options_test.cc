/*
 * Runs the option parser over tables of argument lists and compares its status, the values it
 * stored, the arguments left over and the exact text it wrote. A set is built with its options
 * first, then parsed, and only then are the references handed out by its add methods read. Each
 * table row gets a set and an error stream of its own, because parsing writes into both. Integer
 * syntax is also tested apart from any option, and the last tests cover the rules declared with
 * options and the words left after them.
 */
#include "main/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "main/context.h"

namespace lintrace {
namespace {

// A set like the lineage command's: text options and the one integer.
struct Fixture {
  // Declared before `set`, which keeps a reference to it; members are initialised in order of
  // declaration.
  std::ostringstream err;
  OptionSet set{"lineage", err};
  // These references point into `set`, so a later parse shows through them without asking the set
  // again. They must stay below it, since their initialisers call it.
  std::string& ns = set.addText("namespace", "ferrowick", "Dataset namespace");
  std::string& name = set.addText("name", "", "Dataset name (required)");
  std::int64_t& depth = set.addInt("depth", 10, "Lineage depth");
};

// Options appear sorted by name, not in the order the fixture adds them. A text default is quoted,
// an integer one is not, and an empty default such as that of -name leaves out the "(default ...)"
// part.
constexpr char kSummary[] =
    "Usage of lineage:\n"
    "  -depth int\n    \tLineage depth (default 10)\n"
    "  -name string\n    \tDataset name (required)\n"
    "  -namespace string\n    \tDataset namespace (default \"ferrowick\")\n";

// A switch takes a value only through "=". The last use wins, so "-quiet -quiet=0" ends false.
TEST(OptionSetTest, Switches) {
  struct Case {
    std::vector<std::string> args;
    // This field, `name` and `remaining` are compared only in rows that parse; a row with a
    // message checks just the status and the output.
    bool quiet;
    std::string name;
    std::vector<std::string> remaining;
    std::string err;  // a problem's message line
  } cases[] = {
      {{}, false, "", {}, ""},
      {{"-quiet"}, true, "", {}, ""},
      {{"--quiet", "x"}, true, "", {"x"}, ""},  // the next word is not its value
      {{"-quiet", "-name", "n"}, true, "n", {}, ""},
      {{"-quiet=false"}, false, "", {}, ""},
      {{"-quiet", "-quiet=0"}, false, "", {}, ""},
      {{"-quiet=T"}, true, "", {}, ""},
      {{"-quiet=yes"}, false, "", {}, "invalid value \"yes\" for flag -quiet: parse error\n"},
      {{"-quiet="}, false, "", {}, "invalid value \"\" for flag -quiet: parse error\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    OptionSet set("s", err);
    bool& quiet = set.addBool("quiet", "Say less");
    std::string& name = set.addText("name", "", "Name");
    const auto status = set.parse(c.args);
    // A switch has no type word after its name, and no default is shown for it.
    const std::string summary =
        "Usage of s:\n  -name string\n    \tName\n  -quiet\n    \tSay less\n";
    if (c.err.empty()) {
      EXPECT_EQ(status, std::nullopt) << ::testing::PrintToString(c.args);
      EXPECT_EQ(quiet, c.quiet) << ::testing::PrintToString(c.args);
      EXPECT_EQ(name, c.name);
      // A span has no ==, so the leftover arguments are copied into a vector to be compared.
      EXPECT_EQ(std::vector<std::string>(set.remaining().begin(), set.remaining().end()),
                c.remaining);
    } else {
      EXPECT_EQ(status, kExitUsage);
      // The whole stream is compared, so a second message or a repeated summary would fail here.
      EXPECT_EQ(err.str(), c.err + summary);
    }
  }
}

// Only the first "=" splits name from value, so "-name==x" stores "=x". An option that needs a
// value takes the next argument whatever it looks like, even "--" or "-h". A "--" in option
// position is dropped from the leftovers, while "-" and the empty argument stay in them.
TEST(OptionSetTest, Syntax) {
  struct Case {
    std::vector<std::string> args;
    std::string ns, name;
    std::vector<std::string> remaining;
  } cases[] = {
      {{}, "ferrowick", "", {}},
      {{"-namespace", "a"}, "a", "", {}},
      {{"--namespace", "a"}, "a", "", {}},
      {{"-namespace=a"}, "a", "", {}},
      {{"--namespace=a"}, "a", "", {}},
      {{"-namespace="}, "", "", {}},
      {{"-name==x"}, "ferrowick", "=x", {}},
      {{"-namespace", "a", "-namespace", "b"}, "b", "", {}},
      {{"-name", "-namespace"}, "ferrowick", "-namespace", {}},
      {{"-name", "--"}, "ferrowick", "--", {}},
      {{"-name", "-h"}, "ferrowick", "-h", {}},
      {{"extra", "-namespace", "a"}, "ferrowick", "", {"extra", "-namespace", "a"}},
      {{"--", "-namespace", "a"}, "ferrowick", "", {"-namespace", "a"}},
      {{"-", "-namespace", "a"}, "ferrowick", "", {"-", "-namespace", "a"}},
      {{"", "-namespace", "a"}, "ferrowick", "", {"", "-namespace", "a"}},
      {{"-name", "x", "y"}, "ferrowick", "x", {"y"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Stops the test at the first row that fails to parse, since the values compared below mean
    // nothing then.
    ASSERT_EQ(f.set.parse(c.args), std::nullopt) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.ns, c.ns) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.name, c.name) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::vector<std::string>(f.set.remaining().begin(), f.set.remaining().end()),
              c.remaining)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.err.str(), "");
  }
}

// Messages name an option with one dash however it was typed: "--Namespace=x" is told as
// -Namespace. Bad syntax is the exception and repeats the argument as given, and a quoted value
// has its tab and its non-text byte escaped.
TEST(OptionSetTest, ProblemsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the line before the summary
  } cases[] = {
      {{"-h"}, kExitOk, ""},
      {{"-help"}, kExitOk, ""},
      {{"--h"}, kExitOk, ""},
      {{"--help=yes"}, kExitOk, ""},
      {{"-name", "x", "-h"}, kExitOk, ""},
      {{"-namespace"}, kExitUsage, "flag needs an argument: -namespace\n"},
      {{"-Namespace", "x"}, kExitUsage, "flag provided but not defined: -Namespace\n"},
      {{"--Namespace=x"}, kExitUsage, "flag provided but not defined: -Namespace\n"},
      {{"---namespace"}, kExitUsage, "bad flag syntax: ---namespace\n"},
      {{"-=a"}, kExitUsage, "bad flag syntax: -=a\n"},
      {{"--=a"}, kExitUsage, "bad flag syntax: --=a\n"},
      {{"-depth", "ten"}, kExitUsage, "invalid value \"ten\" for flag -depth: parse error\n"},
      {{"-depth="}, kExitUsage, "invalid value \"\" for flag -depth: parse error\n"},
      {{"-depth", "9223372036854775808"},
       2,
       "invalid value \"9223372036854775808\" for flag -depth: value out of range\n"},
      {{"-depth", "a\tb\xff"},
       kExitUsage,
       "invalid value \"a\\tb\\xff\" for flag -depth: parse error\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // A help request must give an optional holding kExitOk, not nullopt: nullopt tells the caller
    // to carry on with the command.
    EXPECT_EQ(f.set.parse(c.args), std::optional<int>(c.status))
        << ::testing::PrintToString(c.args);
    // Help rows have an empty message, so the summary alone is expected.
    EXPECT_EQ(f.err.str(), c.message + kSummary) << ::testing::PrintToString(c.args);
  }
}

// The value "x" is stored before -h is read, yet -namespace still shows no default. The password
// given as the real default of -marquez must not reach the output, only its masked form.
TEST(OptionSetTest, SummaryShowsDefinedDefaultsNotParsedValues) {
  std::ostringstream err;
  OptionSet set("job get", err);
  set.addText("namespace", "", "Job namespace");
  set.addText("marquez", "http://a:secret@h", "Marquez URL", "http://a:***@h");
  set.addInt("zero", 0, "No default shown");
  ASSERT_EQ(set.parse(std::vector<std::string>{"-namespace", "x", "-h"}), 0);
  EXPECT_EQ(err.str(),
            "Usage of job get:\n"
            "  -marquez string\n    \tMarquez URL (default \"http://a:***@h\")\n"
            "  -namespace string\n    \tJob namespace\n"
            "  -zero int\n    \tNo default shown\n");
}

// The prefix picks the base: "0XfF" is 15*16+15 = 255, and "010" is octal 8, which is why "08"
// fails. The negative range reaches one further than the positive, so 9223372036854775808 fits
// only with a minus sign.
TEST(ParseIntTest, Forms) {
  struct Case {
    std::string text;
    std::string want;  // the value in decimal, or the error text
  } cases[] = {
      {"0", "0"},
      {"10", "10"},
      {"+5", "5"},
      {"-0", "0"},
      {"-1", "-1"},
      {"0x10", "16"},
      {"0XfF", "255"},
      {"010", "8"},
      {"0o17", "15"},
      {"0O17", "15"},
      {"0b101", "5"},
      {"0B11", "3"},
      {"1_000", "1000"},
      {"0x_ff", "255"},
      {"0_7", "7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0x7fffffffffffffff", "9223372036854775807"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"99999999999999999999", "value out of range"},
      {"0xffffffffffffffffff", "value out of range"},
      {"", "parse error"},
      {"ten", "parse error"},
      {" 5", "parse error"},
      {"5 ", "parse error"},
      {"+", "parse error"},
      {"+-5", "parse error"},
      {"--5", "parse error"},
      {"1__0", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"0x", "parse error"},
      {"0b", "parse error"},
      {"0x_", "parse error"},
      {"08", "parse error"},
      {"0b102", "parse error"},
      {"0xg", "parse error"},
      {"1e3", "parse error"},
  };
  for (const auto& c : cases) {
    const Result<std::int64_t> got = parseInt(c.text);
    // Value and error share one string column: a success is turned into decimal whatever base it
    // was read in, and the error is touched only on failure.
    EXPECT_EQ(got ? std::to_string(*got) : got.error().text(), c.want) << '"' << c.text << '"';
  }
}

// Rules declared with the options: checked once the options have ended, only
// on the options given, the first broken one in the order of definition.
TEST(OptionSetTest, RulesOfTheGivenOptions) {
  // A number out of range is told as read, not as typed: 0x10001 is 65536+1, shown as 65537. The
  // empty choice of -type lets "-type=" through but is left out of the "want" list.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the problem's line; empty when parsing succeeds
  } cases[] = {
      {{}, ""},
      {{"-format", "json", "-type=", "-tail", "65536", "-id", "abc"}, ""},
      {{"-format", "xml"}, "invalid value \"xml\" for flag -format: want text or json"},
      {{"-format="}, "invalid value \"\" for flag -format: want text or json"},
      // The last value counts, not the first.
      {{"-format", "xml", "-format", "text"}, ""},
      {{"-type", "table"}, "invalid value \"table\" for flag -type: want dataset, job or view"},
      {{"-tail", "-1"}, "invalid value -1 for flag -tail: want 0 to 65536"},
      {{"-tail", "0x10001"}, "invalid value 65537 for flag -tail: want 0 to 65536"},
      {{"-id", "ABC"}, "invalid value \"ABC\" for flag -id: not lower case"},
      // Defined first, told first.
      {{"-id", "X", "-format", "xml"}, "invalid value \"X\" for flag -id: not lower case"},
      // A parse problem comes before any rule.
      {{"-format", "xml", "-tail", "x"}, "invalid value \"x\" for flag -tail: parse error"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    OptionSet set("s", err);
    // nullopt means the value keeps the rule. Only A to Z break it, so digits and the empty text
    // pass. The return type is spelled out because the two returns differ in type.
    set.addText("id", "", "ID", [](std::string_view v) -> std::optional<std::string> {
      if (std::all_of(v.begin(), v.end(), [](char ch) { return ch < 'A' || ch > 'Z'; })) {
        return std::nullopt;
      }
      return "not lower case";
    });
    set.addChoice("format", "text", "Format", {"text", "json"});
    set.addChoice("type", "", "Type", {"", "dataset", "job", "view"});
    // The braces build the IntRange and so select the overload with a range. Both ends are
    // allowed: 65536 passes, 65537 and -1 do not.
    set.addInt("tail", 0, "Tail", {0, 65536, "want 0 to 65536"});
    const auto status = set.parse(c.args);
    const auto shown = ::testing::PrintToString(c.args);
    if (c.err.empty()) {
      EXPECT_EQ(status, std::nullopt) << shown << err.str();
      continue;
    }
    EXPECT_EQ(status, kExitUsage) << shown;
    // Only the message line is compared; the summary that follows is checked for presence below.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.err) << shown;
    // The leading newline proves that the summary starts on a line of its own, after the message.
    EXPECT_TRUE(err.str().find("\nUsage of s:\n") != std::string::npos) << shown;
  }
  // A default breaks no rule: it was not given.
  std::ostringstream err;
  OptionSet set("s", err);
  set.addChoice("format", "yaml", "Format", {"text", "json"});
  // "yaml" is not among the choices, so this would fail if rules ran on options that were not
  // given.
  EXPECT_EQ(set.parse(std::vector<std::string>{}), std::nullopt);
}

// A command that takes nothing after its options: a word left over is a
// problem, with a hint when it follows the value of a list option.
TEST(OptionSetTest, StrayWords) {
  // The hint joins the list's value as typed with the stray word: "a" then "b" suggests "-inputs
  // a,b". It is given only when the list option was the last thing read, so a switch or a "--" in
  // between removes it, while a lone "-" is itself the stray word and keeps it.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-inputs", "a,b", "-job", "j"}, ""},
      {{"-job", "j", "--"}, ""},
      {{"-inputs", "a", "b", "-outputs", "c"},
       "unexpected word \"b\" (lists are comma-separated: -inputs a,b)"},
      {{"-inputs=a", "b"}, "unexpected word \"b\" (lists are comma-separated: -inputs a,b)"},
      {{"-job", "j", "x"}, "unexpected word \"x\""},
      {{"x"}, "unexpected word \"x\""},
      {{"-inputs", "a", "-quiet", "b"}, "unexpected word \"b\""},
      {{"-inputs", "a", "--", "b"}, "unexpected word \"b\""},
      {{"-inputs", "a", "-"}, "unexpected word \"-\" (lists are comma-separated: -inputs a,-)"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    OptionSet set("s", err);
    // With a default among its arguments this is the comma-separated list, one string; the
    // overload without a default is the repeatable option.
    set.addList("inputs", "", "Inputs");
    set.addText("job", "", "Job");
    set.addBool("quiet", "Quiet");
    const auto status = set.parseAll(c.args);
    const auto shown = ::testing::PrintToString(c.args);
    if (c.err.empty()) {
      EXPECT_EQ(status, std::nullopt) << shown << err.str();
      continue;
    }
    EXPECT_EQ(status, kExitUsage) << shown;
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.err) << shown;
  }
  // A command's own words for a stray word that follows no list.
  for (const auto& [args, want] :
       {std::pair{std::vector<std::string>{"-job", "j", "x"},
                  "unexpected argument \"x\": it goes after --"},
        {std::vector<std::string>{"-inputs", "a", "b"},
         "unexpected word \"b\" (lists are comma-separated: -inputs a,b)"}}) {
    std::ostringstream err;
    OptionSet set("s", err);
    set.addList("inputs", "", "Inputs");
    set.addText("job", "", "Job");
    // The extra text changes only the message for a word that follows no list; after a list value
    // the comma hint still wins.
    EXPECT_EQ(set.parseAll(args, "it goes after --"), kExitUsage);
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), want);
  }
}

}  // namespace
}  // namespace lintrace
