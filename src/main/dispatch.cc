// The dispatch on the first and second word, made from the command table.
#include <ostream>
#include <string>
#include <string_view>

#include "base/version.h"
#include "main/command_table.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

// The command word of a row, and its second word (empty for a one-word row).
std::string_view commandWord(const Command& row) {
  return row.words.substr(0, row.words.find(' '));
}
std::string_view secondWord(const Command& row) {
  const std::size_t space = row.words.find(' ');
  return space == std::string_view::npos ? std::string_view() : row.words.substr(space + 1);
}

int call(Context& ctx, const Command& row, std::size_t options_start) {
  OptionSet options{std::string(row.options), ctx.err};
  Invocation invocation{options, argsFrom(ctx, options_start)};
  return row.handler(ctx, invocation);
}

}  // namespace

std::string usageLine(std::string_view word) {
  // A command that reads its second word itself lists the words it reads
  // ("run start"), not the sub-commands that have handlers of their own
  // beside it ("run get"); a group lists its sub-commands.
  bool reads_second = false;
  for (const Command& row : commandTable()) {
    if (commandWord(row) == word && secondWord(row).empty()) reads_second = row.handler != nullptr;
  }
  std::string seconds;
  for (const Command& row : commandTable()) {
    if (commandWord(row) != word || secondWord(row).empty()) continue;
    if (reads_second && row.handler != nullptr) continue;
    if (!seconds.empty()) seconds += '|';
    seconds += secondWord(row);
  }
  return "Usage: lintrace " + std::string(word) + " [" + seconds + "] [options]";
}

int printVersion(Context& ctx, Invocation&) {
  ctx.out << "lintrace version " << kVersion << '\n';
  return kExitOk;
}

int printHelp(Context& ctx, Invocation&) {
  printUsage(ctx.out);
  return kExitOk;
}

int runMain(Context& ctx) {
  if (ctx.args.size() < 2) {
    printUsage(ctx.out);
    return kExitFailure;
  }
  const std::string& word = ctx.args[1];
  const Command* command = nullptr;
  std::string seconds;  // the second words, as the usage line lists them
  for (const Command& row : commandTable()) {
    if (commandWord(row) != word) continue;
    const std::string_view second = secondWord(row);
    if (second.empty()) {
      command = &row;
    } else {
      if (!seconds.empty()) seconds += '|';
      seconds += second;
    }
  }
  if (command == nullptr) {
    ctx.err << "Unknown command: " << word << "\n\n";
    printUsage(ctx.out);
    return kExitFailure;
  }
  if (seconds.empty()) return call(ctx, *command, 2);
  if (ctx.args.size() < 3) {
    ctx.out << usageLine(word) << '\n';
    return kExitFailure;
  }
  // A second word with a handler of its own wins over a command's handler
  // that reads the second word itself ("run get" beside "run start").
  const std::string& action = ctx.args[2];
  for (const Command& row : commandTable()) {
    if (row.handler != nullptr && commandWord(row) == word && secondWord(row) == action) {
      return call(ctx, row, 3);
    }
  }
  if (command->handler != nullptr) return call(ctx, *command, 3);
  ctx.err << "Unknown " << word << " action: " << action << '\n';
  return kExitFailure;
}

}  // namespace lintrace
