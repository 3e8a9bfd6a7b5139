// Text services over UTF-8 byte strings: the quoting used in messages, the
// escaping of control characters in reports, the simple upper-case mapping
// and white-space trimming.
#ifndef LINTRACE_BASE_TEXT_H_
#define LINTRACE_BASE_TEXT_H_

#include <ostream>
#include <string>
#include <string_view>

namespace lintrace {

// Double-quoted form of a text for messages: '"' and '\' get a backslash;
// \a \b \f \n \r \t \v for those controls; \xNN for other control bytes and
// for bytes that are not valid UTF-8; \uNNNN or \UNNNNNNNN (lower-case hex)
// for other non-printable code points; printable ones, non-ASCII included,
// stand unchanged.
std::string Quote(std::string_view s);

// The text with each control character shown as an escape, so that a name
// written into a report can add no line and start no terminal sequence:
// C0 (NUL to US, CR, LF and TAB included) and DEL as \xNN, C1 (U+0080 to
// U+009F, as UTF-8) as \u00NN, lower-case hex. Every other byte, a byte
// that is not valid UTF-8 included, stays as it is; a text without control
// characters comes back unchanged.
std::string EscapeControls(std::string_view s);
// Appends EscapeControls(s) to `out`.
void AppendEscapedControls(std::string& out, std::string_view s);

// Writes its text with EscapeControls: `out << Visible{name}`.
struct Visible {
  std::string_view text;
};
std::ostream& operator<<(std::ostream& out, Visible v);

// Each code point replaced by its Unicode simple upper-case mapping (one
// code point for one; "ß" stays); each invalid byte becomes U+FFFD.
std::string ToUpper(std::string_view s);

// Removes leading and trailing code points with the White_Space property.
// An invalid byte is not white space and stops the trimming on its side.
std::string_view TrimSpace(std::string_view s);

}  // namespace lintrace

#endif  // LINTRACE_BASE_TEXT_H_
