/*
 * Defines the -format option and writes listings in machine-readable form, one item at a time. The
 * array writer sends its output on as items arrive, while the spooling writer gathers lines in a
 * buffer, spills them to an unnamed file and copies them out only in WriteTo. Spooled positions
 * count file and buffer as one run of bytes, the buffer starting at in_file_. A file error is kept
 * in error_ and reported by WriteTo, so the item calls need no check of their own.
 */
#include "main/json_forms.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text.h"

namespace lintrace {

std::string& addFormatOption(OptionSet& set, FormatOf of) {
  switch (of) {
    case FormatOf::kReport:
      return set.addChoice("format", "text", "Report format: text or json", {"text", "json"});
    case FormatOf::kOutput:
      return set.addChoice("format", "text", "Output format (text|json)", {"text", "json"});
    case FormatOf::kLineage:
      break;
  }
  // The completion offers the two words all the same.
  std::string& format = set.addText("format", "text", "Output format (text|json)");
  set.setChoices("format", {"text", "json"});
  return format;
}

void JsonArrayOutput::Item(const json::FlatValue& item) {
  // The separator goes before the item, so no comma is left over after the last one; Finish tells
  // an empty array from a filled one by the same count.
  out_.buffer() += count_++ == 0 ? "[\n  " : ",\n  ";
  item.AppendIndented(out_.buffer(), 1);
  out_.MaybeFlush();
}

void JsonArrayOutput::Finish() {
  out_ << (count_ == 0 ? "[]\n" : "\n]\n");
  out_.Flush();
}

Result<std::unique_ptr<SpooledLines>> SpooledLines::Make(const std::string& folder) {
  // A file without a name where the system makes one; else a named one,
  // removed before anything is written to it.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // O_TMPFILE depends on the file system. When both ways fail, the error text below comes from
  // mkostemp's errno.
  if (fd < 0) {
    std::string name = folder + "/lintrace-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    return std::unexpected(
        Error("cannot make a temporary file in " + folder + ": " + SystemErrorText(errno)));
  }
  return std::unique_ptr<SpooledLines>(new SpooledLines(fd));
}

SpooledLines::~SpooledLines() { ::close(fd_); }

void SpooledLines::Spill() {
  std::size_t done = 0;
  while (error_ == 0 && done < buffer_.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from `done`. After a failure
    // the buffer is still emptied, which keeps memory bounded.
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                               static_cast<off_t>(in_file_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  in_file_ += done;
  buffer_.clear();
}

void SpooledLines::Item(const json::FlatValue& item) {
  item.AppendCompact(buffer_);
  buffer_ += '\n';
  ends_.push_back(in_file_ + buffer_.size());
  if (buffer_.size() >= ChunkedOutput::kChunk) Spill();
}

void SpooledLines::Settle() {
  if (!ends_.empty()) settled_ = ends_.back();
  ends_.clear();
}

bool SpooledLines::TakeBack(std::size_t count) {
  if (count > ends_.size()) return false;
  ends_.resize(ends_.size() - count);
  const std::uint64_t end = ends_.empty() ? settled_ : ends_.back();
  // With settled_ 100, ends_ {130, 160} and in_file_ 130, taking back one line gives 130 and just
  // empties the buffer; taking back two gives 100, so the file is cut as well.
  if (end >= in_file_) {
    buffer_.resize(static_cast<std::size_t>(end - in_file_));
    return true;
  }
  buffer_.clear();
  if (::ftruncate(fd_, static_cast<off_t>(end)) != 0 && error_ == 0) error_ = errno;
  in_file_ = end;
  return error_ == 0;
}

Status SpooledLines::WriteTo(std::ostream& out) {
  Spill();
  std::vector<char> piece(ChunkedOutput::kChunk);
  for (std::uint64_t at = 0; error_ == 0 && at < in_file_;) {
    const ssize_t n = ::pread(fd_, piece.data(), piece.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // Reading nothing before in_file_ means the file is shorter than what was written, hence EIO.
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    out.write(piece.data(), n);
    at += static_cast<std::uint64_t>(n);
  }
  if (error_ != 0) {
    return std::unexpected(
        Error("cannot keep the lines in a temporary file: " + SystemErrorText(error_)));
  }
  return {};
}

void writeFacetNames(ChunkedOutput& lines, const json::Value* facets) {
  if (facets == nullptr || facets->Members().empty()) {
    lines << "-";
    return;
  }
  const char* comma = "";
  for (const json::Member& member : facets->Members()) {
    lines << comma << Visible{member.key.view()};
    comma = ", ";
  }
}

}  // namespace lintrace
