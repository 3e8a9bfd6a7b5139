// The reference reader of parser.h, and its Decode.
//
// The finished elements of all open containers sit back to back on
// `values_` / `members_`; when a container closes, its elements are moved
// into one exactly sized block. Strings are taken straight from the body
// when they hold no escape and no invalid UTF-8, otherwise they are rebuilt
// in one reused buffer. So the work is linear in the body, and allocations
// happen per text and per container, never per character.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/parser.h"
#include "json/testing/parser.h"
#include "json/testing/reference.h"

namespace lintrace::json::reference {
namespace {

using ascii::HexValue;
using ascii::IsDigit;
using detail::EscapedByte;
using detail::EscapedRune;
using detail::InvalidCharacter;
using detail::IsHighSurrogate;
using detail::kMaxDepth;
using detail::kStringClass;
using detail::Syntax;
using detail::SyntaxText;

}  // namespace

// Returns false, like Fail, so that a caller can record the error and leave in one statement.
bool Parser::UnexpectedEof() {
  syntax_error_.emplace(std::string(SyntaxText(Syntax::kUnexpectedEof)));
  return false;
}

// Names the byte at pos_, so callers move pos_ to the offending byte first. If pos_ is at the end,
// the error becomes an unexpected EOF instead.
bool Parser::Fail(Syntax context) {
  if (pos_ >= s_.size()) return UnexpectedEof();
  syntax_error_.emplace(InvalidCharacter(context, static_cast<unsigned char>(s_[pos_])));
  return false;
}

// Keeps the first misfit and stops building, but doesn't stop the parse: the grammar of the rest
// is still checked.
void Parser::Misfit(std::string text) {
  if (!misfit_) misfit_.emplace(std::move(text));
  build_ = false;
}

void Parser::MisfitKind(std::string_view what, Value::Kind found) {
  Misfit("expected " + std::string(what) + ", found " + std::string(KindName(found)));
}

bool Parser::Consume(char c, Syntax context) {
  if (!More()) return false;
  if (s_[pos_] != c) return Fail(context);
  ++pos_;
  return true;
}

// Walks nested containers with frames_ instead of recursion, so deep input doesn't use up the call
// stack. The outer loop reads the start of a value; the inner one hands a finished value to its
// container and closes containers that end there. frames_ must be empty on entry, as an empty
// stack is what ends the walk. `depth` is the number of levels the caller has already opened by
// hand.
bool Parser::ParseValue(std::size_t depth, bool build, Value* out) {
  // A misfit recorded before the call keeps building off.
  build_ = build && !misfit_;
  Value v;
  for (;;) {
    if (!More()) return false;
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      if (depth + frames_.size() >= kMaxDepth) {
        syntax_error_.emplace(std::string(SyntaxText(Syntax::kTooDeep)));
        return false;
      }
      const bool object = c == '{';
      ++pos_;
      // Remembers where this container's elements will begin on the shared stack.
      frames_.push_back({object, object ? members_.size() : values_.size(), Key()});
      if (!More()) return false;
      if (s_[pos_] == (object ? '}' : ']')) {
        ++pos_;
        v = Close();
      } else {
        if (object && !ParseKey(&frames_.back().key)) return false;
        continue;  // to the first element
      }
    } else if (c == '"') {
      std::string_view text;
      if (!ParseString(build_ ? &text : nullptr)) return false;
      if (build_) v = Value::Text(text);
    } else if (c == '-' || IsDigit(c)) {
      if (!ParseNumber(build_ ? &v : nullptr)) return false;
    } else if (c == 't') {
      if (!ParseLiteral("true")) return false;
      v = Value::Bool(true);
    } else if (c == 'f') {
      if (!ParseLiteral("false")) return false;
      v = Value::Bool(false);
    } else if (c == 'n') {
      if (!ParseLiteral("null")) return false;
      v = Value();
    } else {
      return Fail(Syntax::kBeginValue);
    }

    // `v` is complete: hand it to its container, and close every container
    // that ends right after it.
    for (;;) {
      if (frames_.empty()) {
        // After a misfit *out is left untouched, though the call still returns true.
        if (build_ && out != nullptr) *out = std::move(v);
        return true;
      }
      Frame& f = frames_.back();
      if (build_) {
        if (f.object) {
          // Moving the key out is fine, because ParseKey fills it again before the next member.
          members_.push_back({std::move(f.key), std::move(v)});
        } else {
          values_.push_back(std::move(v));
        }
      }
      if (!More()) return false;
      const char d = s_[pos_];
      if (d == ',') {
        ++pos_;
        if (f.object && !ParseKey(&f.key)) return false;
        break;  // to the next element
      }
      if (d != (f.object ? '}' : ']')) {
        return Fail(f.object ? Syntax::kAfterMember : Syntax::kAfterElement);
      }
      ++pos_;
      // Close pops the frame that `f` refers to, so the loop fetches frames_.back() anew before
      // using it.
      v = Close();
    }
  }
}

// Pops the innermost container and makes its value from the elements it
// gathered (nothing, once building has stopped).
Value Parser::Close() {
  Frame& f = frames_.back();
  Value v;
  if (f.object) {
    // Takes only the elements from f.start on. In [1,[2,3]] the inner array starts at 1, takes 2
    // and 3, and cuts values_ back to one element; the caller then pushes the finished array as
    // the second.
    if (build_) v = detail::MoveObject(members_.data() + f.start, members_.size() - f.start);
    members_.resize(std::min(members_.size(), f.start));
  } else {
    if (build_) v = detail::MoveArray(values_.data() + f.start, values_.size() - f.start);
    values_.resize(std::min(values_.size(), f.start));
  }
  frames_.pop_back();
  return v;
}

// Reads a member's key and the colon after it.
bool Parser::ParseKey(Key* key) {
  if (!More()) return false;
  if (s_[pos_] != '"') return Fail(Syntax::kBeginKey);
  std::string_view text;
  if (!ParseString(build_ ? &text : nullptr)) return false;
  // The key is made right away, because `text` may point into text_, which the next ParseString
  // clears.
  if (build_) *key = Key(text);
  return Consume(':', Syntax::kAfterKey);
}

// Expects pos_ on the opening quote and leaves it after the closing one. A null `out` means check
// only. The view handed back points into the body or into text_, so it holds only until the next
// call.
bool Parser::ParseString(std::string_view* out) {
  const bool decode = out != nullptr;
  const std::size_t n = s_.size();
  std::size_t i = ++pos_;
  std::size_t run = i;  // first byte not yet copied to text_
  bool copied = false;
  text_.clear();
  auto flush = [&](std::size_t end) {
    text_.append(s_.data() + run, end - run);
    copied = true;
  };
  for (;;) {
    // Decoding stops at each byte of a nonzero class, checking alone only at class 1.
    if (decode) {
      while (i < n && kStringClass[static_cast<unsigned char>(s_[i])] == 0) ++i;
    } else {
      while (i < n && kStringClass[static_cast<unsigned char>(s_[i])] != 1) ++i;
    }
    if (i >= n) return UnexpectedEof();
    const auto c = static_cast<unsigned char>(s_[i]);
    if (c == '"') {
      if (decode) {
        // Nothing was rewritten unless `copied` is set, so the text can be a plain slice of the
        // body.
        if (copied) {
          flush(i);
          *out = text_;
        } else {
          *out = s_.substr(run, i - run);
        }
      }
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) {
      pos_ = i;
      return Fail(Syntax::kInString);
    }
    if (c >= 0x80) {
      const utf8::Rune r = utf8::Decode(s_, i);
      if (r.valid) {
        i += r.length;
        continue;
      }
      flush(i);
      utf8::Append(text_, utf8::kReplacement);
      // Only one byte is skipped per replacement, so a cut-off sequence such as E2 82 becomes two
      // replacement characters.
      run = ++i;
      continue;
    }
    // A backslash.
    if (decode) flush(i);
    if (++i >= n) return UnexpectedEof();
    const char plain = EscapedByte(s_[i]);
    // Zero means no one-letter escape; `u` is let through to be read below.
    if (plain == 0 && s_[i] != 'u') {
      pos_ = i;
      return Fail(Syntax::kInEscape);
    }
    if (plain != 0) {
      if (decode) text_.push_back(plain);
      run = ++i;
      continue;
    }
    // \uXXXX, at i+1.
    auto hex4 = [this](std::size_t at) {
      int code = 0;
      for (std::size_t k = at; k < at + 4; ++k) {
        const int h = k < s_.size() ? HexValue(s_[k]) : -1;
        if (h < 0) return -1;
        // Builds the code digit by digit: for 00e9 it goes 0, 0, 14, then 14 * 16 + 9 = 233.
        code = code * 16 + h;
      }
      return code;
    };
    const int code = hex4(i + 1);
    if (code < 0) {
      for (pos_ = i + 1; pos_ < n && HexValue(s_[pos_]) >= 0; ++pos_) {
      }
      return Fail(Syntax::kInUnicodeEscape);
    }
    // Steps over the `u` and its four digits.
    i += 5;
    if (!decode) {
      run = i;
      continue;
    }
    int low = -1;
    if (IsHighSurrogate(code)) {
      low = i + 1 < n && s_[i] == '\\' && s_[i + 1] == 'u' ? hex4(i + 2) : -1;
    }
    bool paired = false;
    const char32_t rune = EscapedRune(code, low, &paired);
    if (paired) i += 6;
    utf8::Append(text_, rune);
    run = i;
  }
}

bool Parser::ParseNumberText(std::string_view* literal) {
  const std::size_t n = s_.size();
  const std::size_t start = pos_;
  std::size_t i = pos_;
  if (s_[i] == '-') ++i;
  if (i >= n) return UnexpectedEof();
  // A leading zero ends the integer part, so "01" yields the literal 0 and leaves the 1 to the
  // caller.
  if (s_[i] == '0') {
    ++i;
  } else if (IsDigit(s_[i])) {
    while (i < n && IsDigit(s_[i])) ++i;
  } else {
    pos_ = i;
    return Fail(Syntax::kInNumber);
  }
  if (i < n && s_[i] == '.') {
    if (++i >= n) return UnexpectedEof();
    if (!IsDigit(s_[i])) {
      pos_ = i;
      return Fail(Syntax::kAfterDecimalPoint);
    }
    while (i < n && IsDigit(s_[i])) ++i;
  }
  if (i < n && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    if (i < n && (s_[i] == '+' || s_[i] == '-')) ++i;
    if (i >= n) return UnexpectedEof();
    if (!IsDigit(s_[i])) {
      pos_ = i;
      return Fail(Syntax::kInExponent);
    }
    while (i < n && IsDigit(s_[i])) ++i;
  }
  pos_ = i;
  *literal = s_.substr(start, i - start);
  return true;
}

bool Parser::ParseNumber(Value* out) {
  std::string_view lit;
  if (!ParseNumberText(&lit)) return false;
  // Without `out` the range isn't looked at, so 1e400 passes in a part that is only checked.
  if (out == nullptr) return true;

  std::string misfit;
  if (const std::optional<double> d = detail::NumberValue(lit, &misfit)) {
    *out = Value::Number(*d);
  } else {
    // A number out of range is a misfit and not a syntax error, so parsing goes on.
    Misfit(std::move(misfit));
  }
  return true;
}

// At the first letter of `word`, which has been seen already.
bool Parser::ParseLiteral(std::string_view word) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    const std::size_t i = pos_ + k;
    if (i >= s_.size()) return UnexpectedEof();
    if (s_[i] != word[k]) {
      pos_ = i;
      // Bypasses Fail because the message also needs the word and the letter expected, as in
      // "tru]", where `e` was due.
      syntax_error_.emplace(
          InvalidCharacter(Syntax::kInLiteral, static_cast<unsigned char>(s_[i]), word, word[k]));
      return false;
    }
  }
  pos_ += word.size();
  return true;
}

Result<Value> Decode(std::string_view body, std::size_t* end) {
  Parser p(body);
  if (!p.SkipToValue()) return std::unexpected(Error(std::string(SyntaxText(Syntax::kEof))));
  Value v;
  // The result can be ignored, since TakeError returns whatever went wrong, including a misfit,
  // for which ParseValue returns true.
  p.ParseValue(0, true, &v);
  if (auto error = p.TakeError()) return std::unexpected(std::move(*error));
  // Set only on success, to one past the value; what follows the value isn't examined.
  if (end != nullptr) *end = p.pos();
  return v;
}

}  // namespace lintrace::json::reference
