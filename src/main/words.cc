// "lintrace __words": the word list the shell completions read, made from the
// command table and from the option sets the handlers define, so that a new
// command or option reaches the completions without being copied there.
//
// One record a line, its fields separated by tabs, the last field free text:
//   command  WORDS  SUMMARY          a command word or a second word
//   options  WORDS  SET              WORDS have an option set, named SET
//   option   WORDS  -NAME  KIND  HELP  (by name, as in the summary)
//                                    KIND: switch, string, int or file
//   value    WORDS  -NAME  WORD      a word the option's value is one of
// WORDS are a command word, or a command word, a space and a second word.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "main/command_table.h"

namespace lintrace {
namespace {

// Whatever a handler would send or run while it is only asked for its
// options is refused: listing the words never reaches a server or a command.
class NoTransport final : public http::Transport {
 public:
  Result<http::Response> RoundTrip(const http::Request&) override {
    return std::unexpected(Error("no request while the word list is made"));
  }
};

std::string_view commandWord(std::string_view words) { return words.substr(0, words.find(' ')); }

// The arguments that reach the option set of `row` and ask for its summary:
// a command that reads its second word itself gets the first one it lists.
std::vector<std::string> helpArguments(const Command& row, std::string_view program) {
  std::vector<std::string> args{std::string(program)};
  std::istringstream words{std::string(row.words)};
  for (std::string word; words >> word;) args.push_back(word);
  if (args.size() == 2) {
    for (const Command& other : commandTable()) {
      if (other.handler == nullptr && commandWord(other.words) == row.words &&
          other.words != row.words) {
        args.push_back(std::string(other.words.substr(row.words.size() + 1)));
        break;
      }
    }
  }
  args.push_back("-h");
  return args;
}

// The options of `row`'s set, as its handler defines them. The handler is
// called as for "-h", with no environment, no configuration file, no
// transport, no command to run and its output discarded: it defines its
// options and stops at the summary.
std::vector<std::string> describeOptions(const Context& ctx, const Command& row) {
  const std::vector<std::string> args = helpArguments(row, ctx.args[0]);
  const Environment no_variables;
  std::ostringstream discarded;
  Context quiet{.args = args, .env = no_variables, .out = discarded, .err = discarded};
  quiet.read_config = [](const std::string&) -> Result<std::optional<std::string>> {
    return std::nullopt;
  };
  quiet.make_transport = [](const Environment&, const http::TransportOptions&) {
    return std::make_unique<NoTransport>();
  };
  quiet.run_command = [](const ChildCommand&) {
    return CommandOutcome{CommandOutcome::Kind::kNotRunnable, EPERM, ""};
  };
  OptionSet options{std::string(row.options), discarded};
  const std::size_t first = row.words.find(' ') == std::string_view::npos ? 2 : 3;
  Invocation invocation{options, std::span<const std::string>(args).subspan(first)};
  (void)row.handler(quiet, invocation);

  // In the order of the summary.
  std::vector<OptionSet::Described> described = options.describe();
  std::ranges::sort(described, {}, &OptionSet::Described::name);
  std::vector<std::string> lines;
  const std::string prefix = std::string(row.words) + '\t';
  lines.push_back("options\t" + prefix + std::string(row.options));
  for (const OptionSet::Described& o : described) {
    const std::string name = prefix + '-' + std::string(o.name) + '\t';
    lines.push_back("option\t" + name + std::string(o.kind) + '\t' + std::string(o.help));
    for (const std::string& word : o.choices) lines.push_back("value\t" + name + word);
  }
  return lines;
}

}  // namespace

int printWords(Context& ctx, Invocation& call) {
  if (!call.args.empty()) {
    ctx.err << "Usage: lintrace __words\n";
    return kExitUsage;
  }
  std::string text;
  for (const Command& row : commandTable()) {
    // The "-h" spellings of help, and this command itself, are not offered.
    if (row.words.starts_with('-') || row.words.starts_with('_')) continue;
    text += "command\t" + std::string(row.words) + '\t' + std::string(row.summary) + '\n';
  }
  for (const Command& row : commandTable()) {
    if (row.handler == nullptr || row.options.empty()) continue;
    for (const std::string& line : describeOptions(ctx, row)) text += line + '\n';
  }
  ctx.out << text;
  return kExitOk;
}

}  // namespace lintrace
