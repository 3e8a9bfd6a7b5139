// The JSON grammar as a state machine that can stop at the end of any piece
// and go on with the next. It is the product's one reader of JSON: Decode
// and the tree are one more sink of it (tree.cc).
//
// Between tokens the state says all there is to know. A token (a string, a
// number, a literal) is read only whole: when a piece ends inside one, the
// token's parser stops ("starves") instead of failing, its bytes so far are
// kept in `carry_`, and a Finder looks in the next pieces for the byte that
// completes it; then the token is read from `carry_` and the rest of that
// piece straight from the piece. A token starves only when the end of the
// piece leaves its meaning open (the end of a string not yet seen, a number
// that may go on, a UTF-8 sequence or an escape cut short), so the outcome
// never depends on where the pieces end.
#include "json/stream.h"

#include <string>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/parser.h"

namespace lintrace::json {
namespace {

using ascii::HexValue;
using ascii::IsDigit;
using detail::EscapedByte;
using detail::EscapedRune;
using detail::InvalidCharacter;
using detail::IsHighSurrogate;
using detail::kMaxDepth;
using detail::Syntax;
using detail::SyntaxText;

constexpr std::size_t kNpos = std::string_view::npos;

// Buffers that a long token made larger than this are given back once the
// token is read, so that one long text does not stay held twice.
constexpr std::size_t kKeep = 1 << 20;

void Empty(std::string& buffer) {
  if (buffer.capacity() > kKeep) {
    std::string().swap(buffer);
  } else {
    buffer.clear();
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNumberByte(char c) {
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The length of the UTF-8 sequence that `lead` (0x80 and up) begins, when
// it can begin one; 1 otherwise.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

void Sink::Misfit(std::string_view what, Value::Kind found) {
  if (parser_ != nullptr) {
    parser_->Misfit("expected " + std::string(what) + ", found " + std::string(KindName(found)));
  }
}

std::optional<double> Sink::ToNumber(std::string_view literal) {
  std::string misfit;
  std::optional<double> d = detail::NumberValue(literal, &misfit);
  if (!d && parser_ != nullptr) parser_->Misfit(std::move(misfit));
  return d;
}

std::size_t StreamParser::Finder::Scan(std::string_view bytes) {
  if (one_more) return bytes.empty() ? kNpos : 1;
  switch (token) {
    case Token::kString:
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!opened) {
          opened = true;  // the opening quote
        } else if (escape) {
          escape = false;
        } else if (c == '\\') {
          escape = true;
        } else if (c == '"') {
          return i + 1;
        }
      }
      return kNpos;
    case Token::kNumber:
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!IsNumberByte(bytes[i])) return i + 1;
      }
      return kNpos;
    case Token::kLiteral:
      // Up to the end of the word, or the first byte that differs from it.
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != word[matched] || ++matched == word.size()) return i + 1;
      }
      return kNpos;
  }
  return kNpos;
}

StreamParser::StreamParser(Sink& sink, Expect expect) : sink_(sink), expect_(expect) {
  sink_.parser_ = this;
}

StreamParser::~StreamParser() { sink_.parser_ = nullptr; }

bool StreamParser::Feed(std::string_view piece) {
  if (ended_) return true;
  std::uint64_t piece_base = fed_;
  fed_ += piece.size();
  if (state_ == State::kFailed) return ended_ = after_error_.Feed(piece);
  if (state_ == State::kDone) return false;  // a number or literal: read on to the end

  while (!carry_.empty()) {
    const std::size_t k = finder_.Scan(piece);
    if (k == kNpos) {
      carry_.append(piece);
      return false;
    }
    carry_.append(piece.substr(0, k));
    piece.remove_prefix(k);
    piece_base += k;
    // The token is whole now. At most the start of another token is left
    // over, which the rest of the piece goes on with.
    s_ = carry_;
    base_ = carry_base_;
    pos_ = 0;
    starved_ = false;
    Run();
    if (state_ == State::kFailed) {
      if (!ended_) ended_ = after_error_.Feed(piece);
      return ended_;
    }
    if (state_ == State::kDone) return ended_;
    if (!starved_) Empty(carry_);
  }

  s_ = piece;
  base_ = piece_base;
  pos_ = 0;
  starved_ = false;
  Run();
  return ended_;
}

Status StreamParser::Finish() {
  if (state_ != State::kDone && state_ != State::kFailed) {
    final_ = true;
    std::string rest;
    if (!carry_.empty()) {
      rest.swap(carry_);
      s_ = rest;
      base_ = carry_base_;
    } else {
      s_ = {};
      base_ = fed_;
    }
    pos_ = 0;
    Run();
  }
  if (syntax_error_) return std::unexpected(std::move(*syntax_error_));
  if (misfit_) return std::unexpected(std::move(*misfit_));
  return {};
}

void StreamParser::Run() {
  while (Step()) {
  }
}

bool StreamParser::Step() {
  while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  step_start_ = pos_;
  if (pos_ >= s_.size()) {
    if (!final_) return false;  // wait for the next piece
    if (state_ == State::kValue && frames_.empty() && !seen_value_)
      return SyntaxError(Syntax::kEof);
    return SyntaxError(Syntax::kUnexpectedEof);
  }
  const char c = s_[pos_];
  switch (state_) {
    case State::kValue:
      return ParseValueAt(c);
    case State::kObjectFirst:
      if (c == '}') {
        ++pos_;
        return Close();
      }
      state_ = State::kKey;
      [[fallthrough]];
    case State::kKey:
      if (c != '"') return Fail(Syntax::kBeginKey);
      return ParseString(true);
    case State::kColon:
      if (c != ':') return Fail(Syntax::kAfterKey);
      ++pos_;
      state_ = State::kValue;
      return true;
    case State::kArrayFirst:
      if (c == ']') {
        ++pos_;
        return Close();
      }
      state_ = State::kValue;
      return ParseValueAt(c);
    case State::kAfterValue: {
      const bool object = frames_.back();
      if (c == ',') {
        ++pos_;
        state_ = object ? State::kKey : State::kValue;
        return true;
      }
      if (c != (object ? '}' : ']')) {
        return Fail(object ? Syntax::kAfterMember : Syntax::kAfterElement);
      }
      ++pos_;
      return Close();
    }
    case State::kDone:
    case State::kFailed:
      return false;
  }
  return false;
}

bool StreamParser::ParseValueAt(char c) {
  if (!seen_value_) {
    seen_value_ = true;
    if (expect_ == Expect::kObjectOrNull && c != '{' && c != 'n') {
      if (auto kind = detail::KindAt(c)) {
        Misfit("expected an object or null, found " + std::string(KindName(*kind)));
      }
    }
  }
  if (c == '{' || c == '[') {
    if (frames_.size() >= kMaxDepth) return SyntaxError(Syntax::kTooDeep);
    const bool object = c == '{';
    if (Emitting()) {
      if (object) {
        sink_.BeginObject(Offset());
      } else {
        sink_.BeginArray(Offset());
      }
    }
    frames_.push_back(object);
    ++pos_;
    state_ = object ? State::kObjectFirst : State::kArrayFirst;
    return true;
  }
  if (c == '"') return ParseString(false);
  if (c == '-' || IsDigit(c)) return ParseNumber();
  if (c == 't') return ParseLiteral("true");
  if (c == 'f') return ParseLiteral("false");
  if (c == 'n') return ParseLiteral("null");
  return Fail(Syntax::kBeginValue);
}

// At the closing bracket's end.
bool StreamParser::Close() {
  frames_.pop_back();
  if (Emitting()) sink_.End(Offset() - 1);
  return ValueDone();
}

// `scanned_end`: the value ends where FirstValueEnd sees it end (an
// object, an array, a string); a number or a literal it never sees end.
bool StreamParser::ValueDone(bool scanned_end) {
  if (frames_.empty()) {
    state_ = State::kDone;
    end_ = Offset();
    ended_ = scanned_end;
    return false;
  }
  // A comma mostly follows at once.
  if (pos_ < s_.size() && s_[pos_] == ',') {
    ++pos_;
    state_ = frames_.back() ? State::kKey : State::kValue;
  } else {
    state_ = State::kAfterValue;
  }
  return true;
}

bool StreamParser::Fail(Syntax context) {
  if (pos_ >= s_.size()) return Starve();
  return SyntaxError(InvalidCharacter(context, static_cast<unsigned char>(s_[pos_])));
}

bool StreamParser::SyntaxError(Syntax code) { return SyntaxError(std::string(SyntaxText(code))); }

bool StreamParser::SyntaxError(std::string text) {
  syntax_error_.emplace(std::move(text));
  state_ = State::kFailed;
  // The scanner takes over where the failed step began: up to there the
  // value was well-formed, so the open brackets are the parser's frames.
  after_error_ = FirstValueEnd::Between(frames_.size());
  if (!final_) ended_ = after_error_.Feed(s_.substr(step_start_));
  Empty(carry_);
  return false;
}

void StreamParser::Misfit(std::string text) {
  if (!misfit_) misfit_.emplace(std::move(text));
}

// The current token ran into the end of s_: at the end of the body that is
// the end of the value; otherwise the token waits for the next piece.
bool StreamParser::Starve() {
  if (final_) return SyntaxError(Syntax::kUnexpectedEof);
  starved_ = true;
  return false;
}

void StreamParser::Suspend(Token token) {
  const std::uint64_t at = base_ + step_start_;
  if (s_.data() == carry_.data()) {
    carry_.erase(0, step_start_);
  } else {
    carry_.assign(s_.substr(step_start_));
  }
  carry_base_ = at;
  finder_ = Finder();
  finder_.token = token;
  if (token == Token::kLiteral) {
    finder_.word = carry_[0] == 't' ? "true" : carry_[0] == 'f' ? "false" : "null";
  }
  if (finder_.Scan(carry_) != kNpos) {
    // Cannot happen: a token starves only while its end is not in sight.
    // If it did, the next byte would be read with it, and so on.
    finder_.one_more = true;
  }
  pos_ = s_.size();
}

bool StreamParser::ParseString(bool key) {
  const bool decode = sink_.texts_ && Emitting();
  const std::size_t n = s_.size();
  std::size_t i = pos_ + 1;
  std::size_t run = i;  // first byte not yet copied to text_
  bool copied = false;
  Empty(text_);
  auto flush = [&](std::size_t end) {
    // The decoded text is at most as long as the rest of the string, but
    // for the bytes that become U+FFFD.
    if (!copied && n - run > kKeep) text_.reserve(n - run);
    text_.append(s_.data() + run, end - run);
    copied = true;
  };
  auto starve = [&] {
    if (final_) return SyntaxError(Syntax::kUnexpectedEof);
    starved_ = true;
    Suspend(Token::kString);
    return false;
  };
  for (;;) {
    i = detail::FindInString(s_.data(), i, n, decode);
    if (i >= n) return starve();
    const auto c = static_cast<unsigned char>(s_[i]);
    if (c == '"') {
      std::string_view text;
      if (decode) {
        if (copied) {
          flush(i);
          text = text_;
        } else {
          text = s_.substr(run, i - run);
        }
      }
      pos_ = i + 1;
      if ((copied || !decode) && s_.data() == carry_.data() && pos_ == n) ReleaseCarry();
      if (key) {
        if (decode) sink_.Key(text);
        if (copied) Empty(text_);
        // The colon mostly follows at once.
        if (pos_ < s_.size() && s_[pos_] == ':') {
          ++pos_;
          state_ = State::kValue;
        } else {
          state_ = State::kColon;
        }
        return true;
      }
      if (decode) {
        sink_.Text(text);
        if (copied) Empty(text_);
      } else if (Emitting()) {
        sink_.UndecodedText();
      }
      return ValueDone();
    }
    if (c < 0x20) {
      pos_ = i;
      return Fail(Syntax::kInString);
    }
    if (c >= 0x80) {
      const std::size_t len = SequenceLength(c);
      if (i + len > n && !final_) {
        // Cut short by the end of the piece, unless what there is of it
        // already breaks it.
        bool open = true;
        for (std::size_t k = i + 1; k < n; ++k) {
          if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) open = false;
        }
        if (open) return starve();
      }
      const utf8::Rune r = utf8::Decode(s_, i);
      if (r.valid) {
        i += r.length;
        continue;
      }
      flush(i);
      utf8::Append(text_, utf8::kReplacement);
      run = ++i;
      continue;
    }
    // A backslash.
    if (decode) flush(i);
    if (++i >= n) return starve();
    const char plain = EscapedByte(s_[i]);
    if (plain == 0 && s_[i] != 'u') {
      pos_ = i;
      return Fail(Syntax::kInEscape);
    }
    if (plain != 0) {
      if (decode) text_.push_back(plain);
      run = ++i;
      continue;
    }
    // \uXXXX, at i+1. -1: not four hex digits; -2: the piece ends within
    // hex digits.
    auto hex4 = [this, n](std::size_t at) {
      int code = 0;
      for (std::size_t k = at; k < at + 4; ++k) {
        if (k >= n) return final_ ? -1 : -2;
        const int h = HexValue(s_[k]);
        if (h < 0) return -1;
        code = code * 16 + h;
      }
      return code;
    };
    const int code = hex4(i + 1);
    if (code == -2) return starve();
    if (code < 0) {
      for (pos_ = i + 1; pos_ < n && HexValue(s_[pos_]) >= 0; ++pos_) {
      }
      return Fail(Syntax::kInUnicodeEscape);
    }
    i += 5;
    if (!decode) {
      run = i;
      continue;
    }
    int low = -1;
    if (IsHighSurrogate(code)) {
      if (i >= n || (s_[i] == '\\' && i + 1 >= n)) {
        if (!final_) return starve();
      } else if (s_[i] == '\\' && s_[i + 1] == 'u') {
        low = hex4(i + 2);
        if (low == -2) return starve();
      }
    }
    bool paired = false;
    const char32_t rune = EscapedRune(code, low, &paired);
    if (paired) i += 6;
    utf8::Append(text_, rune);
    run = i;
  }
}

// A long string read from carry_ whose decoded text is in text_: carry_,
// which ends with it, is not needed any more.
void StreamParser::ReleaseCarry() {
  base_ += s_.size();
  s_ = {};
  pos_ = 0;
  step_start_ = 0;
  Empty(carry_);
}

bool StreamParser::ParseNumber() {
  const std::size_t n = s_.size();
  const std::size_t start = pos_;
  std::size_t i = pos_;
  auto starve = [&] {
    if (final_) return SyntaxError(Syntax::kUnexpectedEof);
    starved_ = true;
    Suspend(Token::kNumber);
    return false;
  };
  if (s_[i] == '-') ++i;
  if (i >= n) return starve();
  if (s_[i] == '0') {
    ++i;
  } else if (IsDigit(s_[i])) {
    while (i < n && IsDigit(s_[i])) ++i;
  } else {
    pos_ = i;
    return Fail(Syntax::kInNumber);
  }
  if (i >= n && !final_) return starve();
  if (i < n && s_[i] == '.') {
    if (++i >= n) return starve();
    if (!IsDigit(s_[i])) {
      pos_ = i;
      return Fail(Syntax::kAfterDecimalPoint);
    }
    while (i < n && IsDigit(s_[i])) ++i;
    if (i >= n && !final_) return starve();
  }
  if (i < n && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    if (i < n && (s_[i] == '+' || s_[i] == '-')) ++i;
    if (i >= n) return starve();
    if (!IsDigit(s_[i])) {
      pos_ = i;
      return Fail(Syntax::kInExponent);
    }
    while (i < n && IsDigit(s_[i])) ++i;
    if (i >= n && !final_) return starve();
  }
  pos_ = i;
  if (Emitting()) sink_.Number(s_.substr(start, i - start));
  return ValueDone(false);
}

// At the first letter of `word`, which has been seen already.
bool StreamParser::ParseLiteral(std::string_view word) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    const std::size_t i = pos_ + k;
    if (i >= s_.size()) {
      if (final_) return SyntaxError(Syntax::kUnexpectedEof);
      starved_ = true;
      Suspend(Token::kLiteral);
      return false;
    }
    if (s_[i] != word[k]) {
      pos_ = i;
      return SyntaxError(
          InvalidCharacter(Syntax::kInLiteral, static_cast<unsigned char>(s_[i]), word, word[k]));
    }
  }
  pos_ += word.size();
  if (Emitting()) sink_.Atom(word[0] == 'n' ? Value() : Value::Bool(word[0] == 't'));
  return ValueDone(false);
}

}  // namespace lintrace::json
