// Lines of a stream, each at most a given size, read as they arrive: a line
// is handed on as soon as its end has been read, and a stream without line
// breaks never holds more than the limit and one piece in memory.
#ifndef LINTRACE_BASE_LINE_READER_H_
#define LINTRACE_BASE_LINE_READER_H_

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace lintrace {

class LineReader {
 public:
  enum class Got {
    kLine,     // `line` holds it, without its "\n"
    kEnd,      // no more lines
    kTooLong,  // the next line is longer than the limit; reading stops there
    kFailed,   // the stream could not be read; error() says why
  };

  LineReader(std::istream& in, std::size_t max_line) : in_(in), max_(max_line) {}

  // The next line; `line` stays valid until the next call. A last line
  // without "\n" is a line; after kTooLong or kFailed every call returns
  // the same.
  Got Next(std::string_view& line);
  // The errno of kFailed (EIO when the stream gave none).
  int error() const { return error_; }

 private:
  std::istream& in_;
  std::size_t max_;
  std::string buffer_;
  std::size_t start_ = 0;  // where the next line begins in buffer_
  std::size_t scan_ = 0;   // buffer_ holds no "\n" from start_ up to here
  bool end_ = false;
  int error_ = 0;
  Got stopped_ = Got::kEnd;  // kTooLong or kFailed once reading stopped
};

}  // namespace lintrace

#endif  // LINTRACE_BASE_LINE_READER_H_
