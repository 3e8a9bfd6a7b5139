#include "main/json_forms.h"

namespace lintrace {

std::string& addFormatOption(OptionSet& set, FormatOf of) {
  switch (of) {
    case FormatOf::kReport:
      return set.addChoice("format", "text", "Report format: text or json", {"text", "json"});
    case FormatOf::kOutput:
      return set.addChoice("format", "text", "Output format (text|json)", {"text", "json"});
    case FormatOf::kLineage:
      break;
  }
  // The completion offers the two words all the same.
  std::string& format = set.addText("format", "text", "Output format (text|json)");
  set.setChoices("format", {"text", "json"});
  return format;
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
