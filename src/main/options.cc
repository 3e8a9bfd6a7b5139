#include "main/options.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "main/context.h"

namespace lintrace {
namespace {

using ascii::ToLower;

// Underscores may only separate digits, or follow a base prefix; they may
// not lead, trail or double.
bool underscoresOk(std::string_view s) {
  // The kind of the last character is all the state needed. In "1__0" the second underscore finds
  // '_' rather than '0' and is refused.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ToLower(s[1]) == 'b' || ToLower(s[1]) == 'o' || ToLower(s[1]) == 'x')) {
    i = 2;
    // A base prefix counts as a digit, which is what lets "0x_ff" through.
    saw = '0';
    hex = ToLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ToLower(c) >= 'a' && ToLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // Catches a trailing underscore, as in "1_", which the loop has no next character to judge by.
  return saw != '_';
}

}  // namespace

namespace {

[[nodiscard]] Result<std::int64_t> syntaxError() { return std::unexpected(Error("parse error")); }
[[nodiscard]] Result<std::int64_t> rangeError() {
  return std::unexpected(Error("value out of range"));
}

}  // namespace

Result<std::int64_t> parseInt(std::string_view s0) {
  // s0 stays whole because the underscore check at the end needs the sign and the prefix that are
  // cut from s.
  std::string_view s = s0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntaxError();

  unsigned base = 10;
  if (s[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" falls to the octal branch, where
    // the leftover x is no octal digit and gives a parse error. A lone "0" also lands there,
    // leaves nothing to scan and yields 0.
    if (s.size() >= 3 && ToLower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && ToLower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && ToLower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }

  // Accumulate in unsigned 64 bits; an overflow ends the scan at once, so an
  // overlong number reads as out of range even when junk follows it.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c == '_') continue;
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (ToLower(c) >= 'a' && ToLower(c) <= 'z') {
      // Letters up to z get values 10 to 35, and the comparison with the base rejects those that
      // do not fit: g is 16, too large even for hex.
      d = static_cast<unsigned>(ToLower(c) - 'a' + 10);
    } else {
      return syntaxError();
    }
    if (d >= base) return syntaxError();
    // Tested before multiplying, so n never wraps. In base 10 with n = 1844674407370955161, a next
    // digit of 5 just reaches kMax, while 6 is out of range.
    if (n > (kMax - d) / base) return rangeError();
    n = n * base + d;
  }
  // The scan skipped underscores wherever they stood, so "1__0" has reached 10 by now and is
  // refused only here.
  if (!underscoresOk(s0)) return syntaxError();

  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative) {
    // A negative number may have magnitude 2^63, one more than a positive one. Unsigned 0 - n
    // wraps without overflow, and the cast turns 2^63 into the smallest int64_t.
    if (n > kLimit) return rangeError();
    return static_cast<std::int64_t>(0 - n);
  }
  if (n >= kLimit) return rangeError();
  return static_cast<std::int64_t>(n);
}

namespace option_problem {

std::string BadSyntax(std::string_view argument) {
  return "bad flag syntax: " + std::string(argument);
}

std::string Undefined(std::string_view name) {
  return "flag provided but not defined: -" + std::string(name);
}

std::string NeedsArgument(std::string_view name) {
  return "flag needs an argument: -" + std::string(name);
}

std::string InvalidValue(std::string_view name, std::string_view value, std::string_view why) {
  return "invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " +
         std::string(why);
}

std::string InvalidNumber(std::string_view name, std::int64_t value, std::string_view why) {
  return "invalid value " + std::to_string(value) + " for flag -" + std::string(name) + ": " +
         std::string(why);
}

std::string InvalidContent(std::string_view name, std::string_view why) {
  return "invalid value for flag -" + std::string(name) + ": " + std::string(why);
}

std::string Exclusive(std::string_view a, std::string_view b) {
  return "-" + std::string(a) + " and -" + std::string(b) + " cannot be given together";
}

std::string Needs(std::string_view option, std::string_view what) {
  return "-" + std::string(option) + " needs " + std::string(what);
}

std::string NoPlaceWith(std::string_view option, std::string_view other) {
  return "-" + std::string(option) + " has no place with -" + std::string(other);
}

std::string GoWith(std::string_view options, std::string_view other) {
  return std::string(options) + " go with -" + std::string(other);
}

std::string UnexpectedWord(std::string_view word, std::string_view hint) {
  std::string text = "unexpected word " + Quote(word);
  if (!hint.empty()) text += " (" + std::string(hint) + ")";
  return text;
}

std::string UnexpectedArgument(std::string_view word, std::string_view why) {
  std::string text = "unexpected argument " + Quote(word);
  if (!why.empty()) text += ": " + std::string(why);
  return text;
}

std::string Required(std::string_view what) { return std::string(what) + " is required"; }

std::string NoCommand(bool saw_dashes) {
  return saw_dashes ? "no command after --" : "missing -- before the command";
}

std::string Empty(std::string_view name) { return "-" + std::string(name) + " is empty"; }

std::string ExcludeEachOther(std::string_view whole, std::span<const std::string> parts) {
  std::string text = "-" + std::string(whole) + " and ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "-" : ", -") + parts[i];
  return text + " exclude each other";
}

std::string GoTogether(std::span<const std::string> parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i == 0 ? "-" : i + 1 == parts.size() ? " and -" : ", -") + parts[i];
  }
  return text + " go together";
}

}  // namespace option_problem

std::string& OptionSet::addText(std::string name, std::string default_value, std::string help) {
  // Copied before default_value is moved away; the summary then shows the real default.
  std::string shown = default_value;
  return addText(std::move(name), std::move(default_value), std::move(help), std::move(shown));
}

std::string& OptionSet::addText(std::string name, std::string default_value, std::string help,
                                std::string shown_default) {
  // The order follows Option's fields: the real default becomes the value, the shown one is kept
  // for the summary.
  options_.push_back(
      {std::move(name), std::move(help), std::move(default_value), std::move(shown_default)});
  return std::get<std::string>(options_.back().value);
}

std::string& OptionSet::addText(std::string name, std::string default_value, std::string help,
                                TextRule rule) {
  std::string& value = addText(std::move(name), std::move(default_value), std::move(help));
  options_.back().text_rule = std::move(rule);
  return value;
}

std::string& OptionSet::addList(std::string name, std::string default_value, std::string help) {
  std::string& value = addText(std::move(name), std::move(default_value), std::move(help));
  options_.back().list = true;
  return value;
}

std::string& OptionSet::addChoice(std::string name, std::string default_value, std::string help,
                                  std::vector<std::string> choices) {
  std::vector<std::string> named;
  for (const std::string& c : choices) {
    if (!c.empty()) named.push_back(c);
  }
  std::string want = "want";
  for (std::size_t i = 0; i < named.size(); ++i) {
    want += i == 0 ? " " : i + 1 == named.size() ? " or " : ", ";
    want += named[i];
  }
  std::string& value =
      addText(std::move(name), std::move(default_value), std::move(help),
              [choices = std::move(choices),
               want = std::move(want)](std::string_view given) -> std::optional<std::string> {
                if (std::find(choices.begin(), choices.end(), given) != choices.end())
                  return std::nullopt;
                return want;
              });
  options_.back().choices = std::move(named);  // the words the completion offers
  return value;
}

std::int64_t& OptionSet::addInt(std::string name, std::int64_t default_value, std::string help) {
  options_.push_back({std::move(name), std::move(help), default_value, default_value});
  return std::get<std::int64_t>(options_.back().value);
}

std::int64_t& OptionSet::addInt(std::string name, std::int64_t default_value, std::string help,
                                IntRange range) {
  std::int64_t& value = addInt(std::move(name), default_value, std::move(help));
  options_.back().range = std::move(range);
  return value;
}

bool& OptionSet::addBool(std::string name, std::string help) {
  options_.push_back({std::move(name), std::move(help), false, false});
  return std::get<bool>(options_.back().value);
}

std::vector<std::string>& OptionSet::addList(std::string name, std::string help) {
  options_.push_back(
      {std::move(name), std::move(help), std::vector<std::string>(), std::vector<std::string>()});
  return std::get<std::vector<std::string>>(options_.back().value);
}

bool OptionSet::given(std::string_view name) const {
  for (const auto& o : options_) {
    if (o.name == name) return o.given;
  }
  return false;
}

void OptionSet::setChoices(std::string_view name, std::vector<std::string> words) {
  if (Option* option = find(name)) option->choices = std::move(words);
}

void OptionSet::setTakesFile(std::string_view name) {
  if (Option* option = find(name)) option->takes_file = true;
}

std::vector<OptionSet::Described> OptionSet::describe() const {
  std::vector<Described> described;
  for (const Option& o : options_) {
    std::string_view kind = std::holds_alternative<bool>(o.default_value)           ? "switch"
                            : std::holds_alternative<std::int64_t>(o.default_value) ? "int"
                            : o.takes_file                                          ? "file"
                                                                                    : "string";
    described.push_back({o.name, kind, o.help, o.choices});
  }
  return described;
}

OptionSet::Option* OptionSet::find(std::string_view name) {
  for (auto& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

int OptionSet::fail(std::string_view message) {
  err_ << message << '\n';
  printSummary();
  return kExitUsage;
}

std::optional<std::string> OptionSet::brokenRule() const {
  for (const Option& o : options_) {
    if (!o.given) continue;
    if (o.text_rule) {
      const std::string& value = std::get<std::string>(o.value);
      if (auto why = o.text_rule(value)) {
        return option_problem::InvalidValue(o.name, value, *why);
      }
    }
    if (o.range) {
      const std::int64_t n = std::get<std::int64_t>(o.value);
      if (n < o.range->min || n > o.range->max) {
        return option_problem::InvalidNumber(o.name, n, o.range->why);
      }
    }
  }
  return std::nullopt;
}

std::optional<int> OptionSet::parseAll(std::span<const std::string> args, std::string_view why) {
  if (auto status = parse(args)) return status;
  if (remaining_.empty()) return std::nullopt;
  const std::string& word = remaining_.front();
  std::string hint;
  // "-inputs a b": the word was meant as the list's next item, and the
  // remaining words follow it directly.
  if (last_ != nullptr && last_->list && remaining_.data() == last_end_) {
    hint =
        "lists are comma-separated: -" + last_->name + " " + std::string(last_value_) + "," + word;
  }
  if (hint.empty() && !why.empty()) return fail(option_problem::UnexpectedArgument(word, why));
  return fail(option_problem::UnexpectedWord(word, hint));
}

std::optional<int> OptionSet::parse(std::span<const std::string> args) {
  remaining_ = args;
  last_ = nullptr;
  last_end_ = nullptr;
  while (!remaining_.empty()) {
    const std::string& s = remaining_.front();
    if (s.size() < 2 || s[0] != '-') break;
    std::string_view name(s);
    name.remove_prefix(1);
    if (name[0] == '-') {
      if (name.size() == 1) {  // "--" ends the options
        remaining_ = remaining_.subspan(1);
        break;
      }
      name.remove_prefix(1);
    }
    if (name[0] == '-' || name[0] == '=') return fail(option_problem::BadSyntax(s));
    remaining_ = remaining_.subspan(1);

    std::optional<std::string_view> value;
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    Option* option = find(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        printSummary();
        return kExitOk;
      }
      return fail(option_problem::Undefined(name));
    }
    option->given = true;
    last_ = option;
    if (auto* flag = std::get_if<bool>(&option->value)) {
      if (!value) {
        *flag = true;
        continue;
      }
      static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
      static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
      if (std::find(std::begin(kTrue), std::end(kTrue), *value) != std::end(kTrue)) {
        *flag = true;
      } else if (std::find(std::begin(kFalse), std::end(kFalse), *value) != std::end(kFalse)) {
        *flag = false;
      } else {
        return fail(option_problem::InvalidValue(name, *value, "parse error"));
      }
      continue;
    }
    if (!value) {
      if (remaining_.empty()) return fail(option_problem::NeedsArgument(name));
      value = remaining_.front();
      remaining_ = remaining_.subspan(1);
    }

    last_value_ = *value;
    last_end_ = remaining_.data();
    if (auto* text = std::get_if<std::string>(&option->value)) {
      *text = *value;
      continue;
    }
    if (auto* list = std::get_if<std::vector<std::string>>(&option->value)) {
      list->emplace_back(*value);
      continue;
    }
    const Result<std::int64_t> parsed = parseInt(*value);
    if (!parsed) {
      return fail(option_problem::InvalidValue(name, *value, parsed.error().text()));
    }
    option->value = *parsed;
  }
  if (auto broken = brokenRule()) return fail(*broken);
  return std::nullopt;
}

void OptionSet::printSummary() const {
  std::vector<const Option*> sorted;
  for (const auto& o : options_) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });

  std::string text = "Usage of " + name_ + ":\n";
  for (const Option* o : sorted) {
    const auto* text_default = std::get_if<std::string>(&o->default_value);
    if (std::holds_alternative<bool>(o->default_value)) {
      text += "  -" + o->name + "\n    \t" + o->help + '\n';
      continue;
    }
    if (std::holds_alternative<std::vector<std::string>>(o->default_value)) {
      text += "  -" + o->name + " value\n    \t" + o->help + " (repeatable)\n";
      continue;
    }
    text += "  -" + o->name + (text_default ? " string" : " int") + "\n    \t" + o->help;
    if (text_default) {
      if (!text_default->empty()) text += " (default " + Quote(*text_default) + ")";
    } else if (const auto n = std::get<std::int64_t>(o->default_value); n != 0) {
      text += " (default " + std::to_string(n) + ")";
    }
    text += '\n';
  }
  err_ << text;
}

}  // namespace lintrace
