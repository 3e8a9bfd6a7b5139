// What the delivery takes as an event: one JSON object and nothing after it
// but white space. Files of the outbox and lines of recorded events are
// checked alike.
#ifndef LINTRACE_DELIVERY_EVENT_CHECK_H_
#define LINTRACE_DELIVERY_EVENT_CHECK_H_

#include <string_view>

#include "base/error.h"

namespace lintrace::delivery {

// Fails with the decoder's cause, "not a JSON object (found <kind>)" or
// "unexpected text after the object".
[[nodiscard]] Status CheckEvent(std::string_view text);

// White space only (or nothing): a blank line.
bool IsBlank(std::string_view text);

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_EVENT_CHECK_H_
