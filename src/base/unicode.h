// Unicode character properties, from tables generated out of the Unicode
// Character Database (scripts/gen_unicode_tables.py).
#ifndef LINTRACE_BASE_UNICODE_H_
#define LINTRACE_BASE_UNICODE_H_

namespace lintrace::unicode {

// Simple upper-case mapping (UnicodeData.txt field 12); the code point itself
// where there is none.
char32_t SimpleUpper(char32_t c);

// Printable: a letter, mark, number, punctuation or symbol, or U+0020.
bool IsPrint(char32_t c);

// The White_Space property.
bool IsWhiteSpace(char32_t c);

}  // namespace lintrace::unicode

#endif  // LINTRACE_BASE_UNICODE_H_
