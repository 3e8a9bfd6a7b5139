// Named text and integer options, parsed from a handler's arguments.
//
// Syntax: "-name value", "-name=value", and the same with two dashes. Parsing
// stops at the first argument that is not an option (a lone "-", an empty
// argument, any word without a leading dash) and after "--". "-h"/"-help"
// (any number of dashes, with or without "=value") asks for the summary
// unless an option of that name exists.
#ifndef LINTRACE_MAIN_OPTIONS_H_
#define LINTRACE_MAIN_OPTIONS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace lintrace {

// The words of every option problem, the parser's and the handlers' alike:
// each is spelled here once.
namespace option_problem {
// The parser's own: "bad flag syntax: <argument>", "flag provided but not
// defined: -<name>", "flag needs an argument: -<name>".
std::string BadSyntax(std::string_view argument);
std::string Undefined(std::string_view name);
std::string NeedsArgument(std::string_view name);
// "invalid value "<value>" for flag -<name>: <why>", the value quoted.
std::string InvalidValue(std::string_view name, std::string_view value, std::string_view why);
// The same with a number as it was read, unquoted: "invalid value 7 for ...".
std::string InvalidNumber(std::string_view name, std::int64_t value, std::string_view why);
// "invalid value for flag -<name>: <why>", for a value too long to show (a
// JSON text, a file's content).
std::string InvalidContent(std::string_view name, std::string_view why);
// "-<a> and -<b> cannot be given together".
std::string Exclusive(std::string_view a, std::string_view b);
// "-<option> needs <what>": "-nominal-end needs -nominal-start".
std::string Needs(std::string_view option, std::string_view what);
// "-<option> has no place with -<other>".
std::string NoPlaceWith(std::string_view option, std::string_view other);
// "<options> go with -<other>": "-inputs and -outputs go with -static".
std::string GoWith(std::string_view options, std::string_view other);
// "unexpected word "<word>"", then " (<hint>)" when there is one.
std::string UnexpectedWord(std::string_view word, std::string_view hint);
// "unexpected argument "<word>"", then ": <why>" when there is one (exec's
// words before its "--").
std::string UnexpectedArgument(std::string_view word, std::string_view why);
// "<what> is required", for a word a command takes besides its options.
std::string Required(std::string_view what);
// exec's command: "missing -- before the command" when no "--" came, else
// "no command after --".
std::string NoCommand(bool saw_dashes);
// "-<name> is empty", for an option given as the empty text where that
// means a value was lost.
std::string Empty(std::string_view name);
// "-<whole> and -<a>, -<b>, -<c> exclude each other": one option and the
// parts that stand in for it.
std::string ExcludeEachOther(std::string_view whole, std::span<const std::string> parts);
// "-<a>, -<b> and -<c> go together".
std::string GoTogether(std::span<const std::string> parts);
}  // namespace option_problem

// A text option's rule: nullopt when the value keeps it, else why not (the
// end of option_problem::InvalidValue's line). Checked, once parsing has
// ended, on the options that were given.
using TextRule = std::function<std::optional<std::string>(std::string_view value)>;

// An integer option's range, both ends included, and how a value outside it
// is told ("want 1 to 65536 bytes").
struct IntRange {
  std::int64_t min;
  std::int64_t max;
  std::string why;
};

class OptionSet {
 public:
  // `err` receives the messages and the summary.
  OptionSet(std::string name, std::ostream& err) : name_(std::move(name)), err_(err) {}

  // The returned references stay valid for the life of the set.
  std::string& addText(std::string name, std::string default_value, std::string help);
  // As above; the summary shows `shown_default` in place of the default
  // (used to keep a password out of it).
  std::string& addText(std::string name, std::string default_value, std::string help,
                       std::string shown_default);
  // A text option whose given value must keep `rule`.
  std::string& addText(std::string name, std::string default_value, std::string help,
                       TextRule rule);
  // A text option that holds a comma-separated list: a stray word after its
  // value is taken for the list's next item (see parseAll).
  std::string& addList(std::string name, std::string default_value, std::string help);
  // A text option whose given value must be one of `choices` ("" among them
  // allows the empty value): "want text or json" otherwise, the non-empty
  // choices named in order.
  std::string& addChoice(std::string name, std::string default_value, std::string help,
                         std::vector<std::string> choices);
  std::int64_t& addInt(std::string name, std::int64_t default_value, std::string help);
  // An integer option whose given value must lie in `range`.
  std::int64_t& addInt(std::string name, std::int64_t default_value, std::string help,
                       IntRange range);
  // A switch, false until given: "-name" alone sets it; "-name=value" takes
  // 1, t, T, true, TRUE, True or 0, f, F, false, FALSE, False. It never
  // takes the next argument as its value.
  bool& addBool(std::string name, std::string help);
  // A repeatable text option: each use adds its value, in order.
  std::vector<std::string>& addList(std::string name, std::string help);

  // nullopt when parsing succeeded. Otherwise the exit status the process
  // must end with, after the message (for a problem) and the summary have been
  // written: kExitOk for a help request, kExitUsage for a problem. Once the
  // options have ended, the rules of the given options are checked in the
  // order the options were defined.
  [[nodiscard]] std::optional<int> parse(std::span<const std::string> args);

  // As parse, for a command that takes nothing after its options: a word
  // left over is a problem (option_problem::UnexpectedWord), with a hint when
  // it follows the value of a list option. A word that follows none is told
  // with `why`, when given (option_problem::UnexpectedArgument).
  [[nodiscard]] std::optional<int> parseAll(std::span<const std::string> args,
                                            std::string_view why = "");

  void printSummary() const;

  // For a problem a handler finds in the values after parsing: writes the
  // message and the summary as the parser does; returns kExitUsage.
  [[nodiscard]] int fail(std::string_view message);

  // Whether the last parse set the option, to any value.
  bool given(std::string_view name) const;

  // The arguments parsing did not consume.
  std::span<const std::string> remaining() const { return remaining_; }

  // What the shell completion offers for a value: one of these words, or a
  // file name. Parsing takes any value still (addChoice makes a rule of its
  // words, and offers them too).
  void setChoices(std::string_view name, std::vector<std::string> words);
  void setTakesFile(std::string_view name);

  // The options as the word list describes them (main/words.cc), in the
  // order they were added.
  struct Described {
    std::string_view name;
    std::string_view kind;  // "switch", "string", "int" or "file"
    std::string_view help;
    std::span<const std::string> choices;
  };
  std::vector<Described> describe() const;

 private:
  struct Option {
    std::string name;
    std::string help;
    std::variant<std::string, std::int64_t, bool, std::vector<std::string>> value;
    // as the summary shows it
    std::variant<std::string, std::int64_t, bool, std::vector<std::string>> default_value;
    bool given = false;
    TextRule text_rule{};
    std::optional<IntRange> range{};
    bool list = false;
    std::vector<std::string> choices{};
    bool takes_file = false;
  };

  // The first given option that breaks its rule, as its message.
  std::optional<std::string> brokenRule() const;

  Option* find(std::string_view name);

  std::string name_;
  std::ostream& err_;
  std::deque<Option> options_;  // a deque keeps references to values stable
  std::span<const std::string> remaining_;
  // The option the last parse read last, and its value as typed.
  const Option* last_ = nullptr;
  std::string_view last_value_;
  const std::string* last_end_ = nullptr;  // where the arguments after it began
};

// An integer option value: optional sign; decimal, 0x/0X hex, 0o/0O or
// leading-0 octal, 0b/0B binary; single underscores between digits or after
// a prefix; signed 64-bit range. The error is "parse error" or "value out of
// range".
[[nodiscard]] Result<std::int64_t> parseInt(std::string_view s);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_OPTIONS_H_
