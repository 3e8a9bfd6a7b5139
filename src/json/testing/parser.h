// The reference reader: the JSON grammar as one recursive-descent pass over
// a whole body, written independently of the streaming parser so that tests
// and fuzz targets can hold that parser to it. Only tests and fuzz targets
// link it.
//
// Open arrays and objects live on explicit stacks, not on the C stack, so a
// deep document cannot overflow it. Two kinds of trouble are told apart. A
// syntax error (or the end of the body inside the value) stops the parse at
// once. A misfit, a well-formed value that cannot be taken (a number too
// large for a double, an envelope item of the wrong kind), is remembered and
// the parse goes on without building anything, because the rest of the
// value must still be checked: a syntax error further on is the one
// reported.
#ifndef LINTRACE_JSON_TESTING_PARSER_H_
#define LINTRACE_JSON_TESTING_PARSER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "json/parser.h"

namespace lintrace::json::reference {

class Parser {
 public:
  // `body` must outlive the parser.
  explicit Parser(std::string_view body) : s_(body) {}

  // Skips white space; false at the end of the body. (At the start of a
  // body this tells "EOF" from a value; later on, see More.)
  bool SkipToValue() {
    SkipSpace();
    return pos_ < s_.size();
  }
  // Skips white space; at the end of the body records "unexpected EOF" and
  // returns false.
  bool More() { return SkipToValue() || UnexpectedEof(); }
  // The byte at the current position; only after SkipToValue or More said
  // there is one.
  char Peek() const { return s_[pos_]; }
  void Advance() { ++pos_; }
  // Skips white space and reads `c`, or fails with the syntax error
  // `context` (see Fail).
  bool Consume(char c, detail::Syntax context);
  // Records the syntax error `context` for the current byte ("unexpected
  // EOF" at the end) and returns false.
  bool Fail(detail::Syntax context);
  // Where the parse stands: after ParseValue, just past the value.
  std::size_t pos() const { return pos_; }

  // Reads one value that sits `depth` arrays and objects deep. When `build`
  // is set and no misfit has been seen, the value is stored in `*out`.
  bool ParseValue(std::size_t depth, bool build, Value* out);
  // At a string's opening quote. With `out`, the decoded text is stored
  // there (pointing into the body or into a buffer that the next string
  // reuses); without it the string is only checked.
  bool ParseString(std::string_view* out);
  // At the first byte of a number: checks its grammar and stores its text,
  // pointing into the body, in `*literal`; nothing is converted.
  bool ParseNumberText(std::string_view* literal);

  // Records a misfit ("expected <what>, found <kind>"); the first one stays.
  void MisfitKind(std::string_view what, Value::Kind found);
  bool has_misfit() const { return misfit_.has_value(); }

  // The syntax error that stopped the parse, else the first misfit.
  std::optional<Error> TakeError() {
    if (syntax_error_) return std::move(syntax_error_);
    return std::move(misfit_);
  }

 private:
  struct Frame {
    bool object;
    std::size_t start;  // its first element on values_ / members_
    Key key;            // objects: the key of the member being read
  };

  void SkipSpace() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  bool UnexpectedEof();
  void Misfit(std::string text);

  bool ParseKey(Key* key);
  bool ParseNumber(Value* out);
  bool ParseLiteral(std::string_view word);
  Value Close();

  std::string_view s_;
  std::size_t pos_ = 0;
  bool build_ = false;
  std::optional<Error> syntax_error_;
  std::optional<Error> misfit_;

  // The finished elements of all open containers, back to back.
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
  std::string text_;  // strings that had to be rebuilt
};

}  // namespace lintrace::json::reference

#endif  // LINTRACE_JSON_TESTING_PARSER_H_
