#include "main/json_forms.h"

#include "base/text.h"

namespace lintrace {

std::string& addFormatOption(OptionSet& set) {
  std::string& format = set.addText("format", "text", "Output format (text|json)");
  set.setChoices("format", {"text", "json"});
  return format;
}

FormatChoice chooseFormat(OptionSet& set, const std::string& format) {
  if (format == "text") return {};
  if (format == "json") return {.json = true, .exit = std::nullopt};
  return {.exit =
              set.fail("invalid value " + Quote(format) + " for flag -format: want text or json")};
}

void JsonArrayOutput::Item(const json::FlatValue& item) {
  out_.buffer() += count_++ == 0 ? "[\n  " : ",\n  ";
  item.AppendIndented(out_.buffer(), 1);
  out_.MaybeFlush();
}

void JsonArrayOutput::Finish() {
  out_ << (count_ == 0 ? "[]\n" : "\n]\n");
  out_.Flush();
}

void JsonLinesOutput::Item(const json::FlatValue& item) {
  item.AppendCompact(out_.buffer());
  out_ << "\n";
}

}  // namespace lintrace
