// Decoding a body piece by piece as it arrives, without a tree of values.
//
// A StreamParser reads the first JSON value of a body, and tells a Sink
// what it finds as it goes: where each array and object begins and ends,
// each key, each text and each other value. The caller keeps what it needs
// and nothing else. A piece may end anywhere, inside a text or a number
// too: the part of a value that is cut off waits for the next piece, so
// that only the longest single text or number is ever held, never the
// body. It is the one reader of JSON: Decode (json.h) is a StreamParser
// with a TreeBuilder as its sink.
#ifndef LINTRACE_JSON_STREAM_H_
#define LINTRACE_JSON_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace lintrace::json {

class StreamParser;
namespace detail {
enum class Syntax : unsigned char;  // parser.h
}  // namespace detail

// What a StreamParser found, in the order of the body. Offsets count the
// bytes from the start of the body (all pieces back to back). Texts are
// decoded (escapes resolved, U+FFFD for broken UTF-8) and stay valid only
// until the next call. Once a misfit has been found (a number out of range,
// or one that a sink reports), nothing more is passed on: the result is an
// error in any case.
class Sink {
 public:
  virtual ~Sink() = default;

  virtual void BeginObject(std::uint64_t offset) { (void)offset; }
  virtual void BeginArray(std::uint64_t offset) { (void)offset; }
  // The end of the innermost open object or array, at its closing bracket.
  virtual void End(std::uint64_t offset) { (void)offset; }
  // The key of the member whose value comes next.
  virtual void Key(std::string_view key) { (void)key; }
  virtual void Text(std::string_view text) { (void)text; }
  // A text that was checked but not decoded (see texts_).
  virtual void UndecodedText() {}
  // null or a boolean.
  virtual void Atom(const Value& value) { (void)value; }
  // A number, as written in the body. By default it is checked as Decode
  // checks it (ToNumber); a sink that skips parts of a value checks only
  // the numbers it keeps.
  virtual void Number(std::string_view literal) { (void)ToNumber(literal); }

 protected:
  // While false, strings are only checked, not decoded, and Key and Text
  // are not called; a sink may change it at any of its calls, for the
  // strings that follow.
  bool texts_ = true;

  // The nearest double, or nothing and a misfit when the number is too
  // large in magnitude ("number 1e400 out of range").
  std::optional<double> ToNumber(std::string_view literal);
  // Reports a well-formed value that cannot be taken ("expected <what>,
  // found <kind>"); the parse goes on checking the rest. Only the first
  // misfit counts, and a syntax error anywhere wins over it.
  void Misfit(std::string_view what, Value::Kind found);

 private:
  friend class StreamParser;
  StreamParser* parser_ = nullptr;
};

class StreamParser {
 public:
  enum class Expect {
    kAnyValue,
    kObjectOrNull,  // any other first value is a misfit
  };

  // `sink` must outlive the parser; one parser reads one body.
  explicit StreamParser(Sink& sink, Expect expect = Expect::kAnyValue);
  StreamParser(const StreamParser&) = delete;
  StreamParser& operator=(const StreamParser&) = delete;
  ~StreamParser();

  // Reads the next piece. True once the first value has ended (and from
  // then on): the rest of the body need not be read. This is decided by
  // the brackets and strings alone, exactly as FirstValueEnd decides it,
  // also after a syntax error.
  bool Feed(std::string_view piece);

  // The body has ended: what the decoding came to. Causes as Decode's
  // (json.h): "EOF" for a body without a value, "unexpected EOF" for one
  // that ends inside it, a syntax error, or else the first misfit.
  [[nodiscard]] Status Finish();

  // The syntax error met so far, or nullptr: once there is one, no byte
  // that follows can change the outcome, and Finish reports it. Bodies
  // that end too early are told only by Finish ("EOF", "unexpected EOF").
  const Error* syntax_error() const { return syntax_error_ ? &*syntax_error_ : nullptr; }
  bool failed() const { return syntax_error_.has_value(); }

  // The offset just past the first value, once the parser has read to its
  // end (a number or a literal at the top ends only where the next byte or
  // the body does); nothing before, or after a syntax error in the value.
  std::optional<std::uint64_t> end() const { return end_; }

 private:
  friend class Sink;
  enum class State : unsigned char {
    kValue,        // a value
    kObjectFirst,  // after '{': a key or '}'
    kKey,          // after ',' in an object: a key
    kColon,        // after a key
    kArrayFirst,   // after '[': a value or ']'
    kAfterValue,   // ',' or the closing bracket, unless the value was the first
    kDone,         // the first value has ended
    kFailed,       // a syntax error; only the end is looked for
  };
  enum class Token : unsigned char { kString, kNumber, kLiteral };
  // Finds where a token that began in an earlier piece ends.
  struct Finder {
    Token token = Token::kString;
    std::string_view word;    // literals: the word, of which
    std::size_t matched = 0;  // so many bytes have been seen
    bool escape = false;      // strings: the last byte seen was a backslash
    bool opened = false;      // strings: the opening quote has been seen
    bool one_more = false;    // any next byte will do
    // The index just past the byte that completes the token (for a number,
    // the byte after it, which tells where it ends), or npos.
    std::size_t Scan(std::string_view bytes);
  };

  void Run();
  bool Step();
  bool ParseString(bool key);
  bool ParseNumber();
  bool ParseLiteral(std::string_view word);
  bool Starve();
  bool Fail(detail::Syntax context);
  bool SyntaxError(detail::Syntax code);
  bool SyntaxError(std::string text);
  void Misfit(std::string text);
  bool Close();
  bool ValueDone(bool scanned_end = true);
  bool ParseValueAt(char c);
  void Suspend(Token token);
  void ReleaseCarry();
  std::uint64_t Offset() const { return base_ + pos_; }
  bool Emitting() const { return !misfit_; }

  Sink& sink_;
  Expect expect_;

  // The bytes being read: a piece, or `carry_` while a token that began in
  // an earlier piece is finished.
  std::string_view s_;
  std::size_t pos_ = 0;
  std::uint64_t base_ = 0;  // the offset of s_[0] in the body
  bool final_ = false;      // nothing follows s_
  bool starved_ = false;    // a token ran into the end of s_
  std::size_t step_start_ = 0;

  State state_ = State::kValue;
  bool seen_value_ = false;   // a first byte of a value was seen
  std::vector<bool> frames_;  // the open containers: true for an object

  std::uint64_t fed_ = 0;  // bytes given to Feed so far

  std::string carry_;  // the start of a token cut off by the end of a piece
  std::uint64_t carry_base_ = 0;
  Finder finder_;
  std::string text_;  // strings that had to be rebuilt

  std::optional<Error> syntax_error_;
  std::optional<Error> misfit_;
  FirstValueEnd after_error_;  // after a syntax error, the end of the value
  bool ended_ = false;         // Feed says true
  std::optional<std::uint64_t> end_;
};

// Builds the tree of the first value from the events: Decode (json.h) is a
// StreamParser with this sink. Texts are copied once, into the values.
class TreeBuilder : public Sink {
 public:
  void BeginObject(std::uint64_t offset) override;
  void BeginArray(std::uint64_t offset) override;
  void End(std::uint64_t offset) override;
  void Key(std::string_view key) override;
  void Text(std::string_view text) override;
  void Atom(const Value& value) override;
  void Number(std::string_view literal) override;

  // The value read, once the parser's Finish has succeeded; null before.
  Value Take() { return std::move(root_); }

 private:
  struct Frame {
    bool object;
    std::size_t start;  // its first element on values_ / members_
    json::Key key;      // objects: the key of the member being read
  };
  void Put(Value v);

  // The finished elements of all open containers, back to back.
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
  Value root_;
};

// The arrays and objects of a body, gathered while it is read, so that the
// indented form can be written from the body itself, without a tree: for
// each, in the order they open, its length and how many arrays and objects
// it holds, which lets the writer step over it. About 8 bytes for each
// array and object; strings are only checked.
class Outline : public Sink {
 public:
  Outline() { texts_ = false; }
  void BeginObject(std::uint64_t offset) override { Begin(offset); }
  void BeginArray(std::uint64_t offset) override { Begin(offset); }
  void End(std::uint64_t offset) override;

 private:
  friend class OutlineReader;
  struct Entry {
    std::uint32_t length;  // from the opening to the closing bracket
    std::uint32_t count;   // arrays and objects inside, and this one
  };
  void Begin(std::uint64_t offset);

  std::deque<Entry> entries_;
  std::vector<std::pair<std::size_t, std::uint64_t>> open_;  // entry and offset
  // Lengths and counts too large for an Entry (bodies beyond 4 GiB).
  std::unordered_map<std::size_t, std::pair<std::uint64_t, std::uint64_t>> large_;
};

// Writes the first value of `body`, which a StreamParser with `outline` as
// its sink has read without an error, in the indented form of
// WriteIndented(std::ostream&, const Value&): members in key order, the last
// of repeated keys kept, texts decoded and written again, numbers through a
// double. Written to `out` in large pieces.
void WriteIndented(std::ostream& out, std::string_view body, const Outline& outline);

}  // namespace lintrace::json

#endif  // LINTRACE_JSON_STREAM_H_
