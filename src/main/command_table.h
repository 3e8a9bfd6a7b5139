// The command table: one row per command word and per second word, where a
// command's words, its line in the help text, its option set and its handler
// meet. The dispatch and the command list of the help text are both made
// from it, so a new command is one row here and its handler.
#ifndef LINTRACE_MAIN_COMMAND_TABLE_H_
#define LINTRACE_MAIN_COMMAND_TABLE_H_

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "main/commands.h"
#include "main/context.h"

namespace lintrace {

// A row's `words` are a command word, or a command word, one space and a
// second word. The rows of one command word:
//  - A command: the one-word row has a handler, called with the arguments
//    after the word. Two-word rows under it, without handlers, name the
//    second word the handler reads itself ("run start", "list jobs"): the
//    options then begin after that word. A two-word row with a handler of
//    its own under such a command ("run get") is called for its word
//    instead.
//  - A group: the one-word row has no handler; its two-word rows have one
//    each, chosen by the second word ("dataset get").
// A command or group with two-word rows needs a second word: without one,
// the dispatch prints "Usage: lintrace <word> [<second>|...] [options]" and
// fails. Rows with no summary are not listed in the help text (the "-h"
// spelling of "help", the list resources the help names in a summary).
struct Command {
  std::string_view words;
  std::string_view summary;  // the row's line in the help text
  std::string_view options;  // the option set's name in messages and summaries
  Handler handler;           // null: a group, or a second word a handler reads
};

std::span<const Command> commandTable();

// First- and second-level dispatch on the command words, through the table.
[[nodiscard]] int runMain(Context& ctx);

// "Usage: lintrace <word> [<second>|...] [options]", from the rows of `word`.
std::string usageLine(std::string_view word);

// The help text, printed by "help" and after an unknown or missing command.
void printUsage(std::ostream& out);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_COMMAND_TABLE_H_
