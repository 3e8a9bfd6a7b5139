#include <array>
#include <cstring>

#include "json/json.h"

namespace lintrace::json {
namespace {

// What a byte means to the scanner outside and inside strings.
enum : unsigned char { kPlain, kQuote, kBackslash, kOpen, kClose };

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  t['{'] = t['['] = kOpen;
  t['}'] = t[']'] = kClose;
  return t;
}();

}  // namespace

bool FirstValueEnd::Feed(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* const end = p + piece.size();
  if (state_ == State::kBefore) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p == end) return false;
    const unsigned char c = *p++;
    if (c == '{' || c == '[') {
      depth_ = 1;
      state_ = State::kStructure;
    } else {
      state_ = c == '"' ? State::kString : State::kScalar;
    }
  }
  // One pass with a class table: this runs over every byte of a large
  // answer as it arrives, so it must cost next to nothing.
  while (p < end) {
    switch (state_) {
      case State::kStructure: {
        const unsigned char k = kClass[*p++];
        if (k == kQuote) {
          state_ = State::kString;
        } else if (k == kOpen) {
          ++depth_;
        } else if (k == kClose && --depth_ == 0) {
          state_ = State::kEnded;
        }
        break;
      }
      case State::kString: {
        unsigned char k;
        while ((k = kClass[*p++]) != kQuote && k != kBackslash) {
          if (p == end) return false;
        }
        if (k == kBackslash) {
          state_ = State::kEscape;
        } else {
          state_ = depth_ == 0 ? State::kEnded : State::kStructure;
        }
        break;
      }
      case State::kEscape:
        ++p;  // the escaped character; a \u escape's digits read as string bytes
        state_ = State::kString;
        break;
      case State::kEnded:
        return true;
      case State::kBefore:
      case State::kScalar:
        return false;
    }
  }
  return state_ == State::kEnded;
}

}  // namespace lintrace::json
