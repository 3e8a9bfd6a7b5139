// Text services over UTF-8 byte strings: the quoting used in messages, the
// simple upper-case mapping and white-space trimming.
#ifndef LINTRACE_BASE_TEXT_H_
#define LINTRACE_BASE_TEXT_H_

#include <string>
#include <string_view>

namespace lintrace {

// Double-quoted form of a text for messages: '"' and '\' get a backslash;
// \a \b \f \n \r \t \v for those controls; \xNN for other control bytes and
// for bytes that are not valid UTF-8; \uNNNN or \UNNNNNNNN (lower-case hex)
// for other non-printable code points; printable ones, non-ASCII included,
// stand unchanged.
std::string Quote(std::string_view s);

// Each code point replaced by its Unicode simple upper-case mapping (one
// code point for one; "ß" stays); each invalid byte becomes U+FFFD.
std::string ToUpper(std::string_view s);

// Removes leading and trailing code points with the White_Space property.
// An invalid byte is not white space and stops the trimming on its side.
std::string_view TrimSpace(std::string_view s);

}  // namespace lintrace

#endif  // LINTRACE_BASE_TEXT_H_
