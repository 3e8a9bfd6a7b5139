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
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace lintrace {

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
  std::int64_t& addInt(std::string name, std::int64_t default_value, std::string help);
  // A switch, false until given: "-name" alone sets it; "-name=value" takes
  // 1, t, T, true, TRUE, True or 0, f, F, false, FALSE, False. It never
  // takes the next argument as its value.
  bool& addBool(std::string name, std::string help);
  // A repeatable text option: each use adds its value, in order.
  std::vector<std::string>& addList(std::string name, std::string help);

  // nullopt when parsing succeeded. Otherwise the exit status the process
  // must end with, after the message (for a problem) and the summary have been
  // written: kExitOk for a help request, kExitUsage for a problem.
  [[nodiscard]] std::optional<int> parse(std::span<const std::string> args);

  void printSummary() const;

  // For a problem a handler finds in the values after parsing: writes the
  // message and the summary as the parser does; returns kExitUsage.
  [[nodiscard]] int fail(std::string_view message);

  // Whether the last parse set the option, to any value.
  bool given(std::string_view name) const;

  // The arguments parsing did not consume.
  std::span<const std::string> remaining() const { return remaining_; }

  // What the shell completion offers for a value: one of these words, or a
  // file name. Parsing takes any value still.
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
    std::vector<std::string> choices{};
    bool takes_file = false;
  };

  Option* find(std::string_view name);

  std::string name_;
  std::ostream& err_;
  std::deque<Option> options_;  // a deque keeps references to values stable
  std::span<const std::string> remaining_;
};

// An integer option value: optional sign; decimal, 0x/0X hex, 0o/0O or
// leading-0 octal, 0b/0B binary; single underscores between digits or after
// a prefix; signed 64-bit range. The error is "parse error" or "value out of
// range".
[[nodiscard]] Result<std::int64_t> parseInt(std::string_view s);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_OPTIONS_H_
