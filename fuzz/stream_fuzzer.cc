// libFuzzer target for the piece-by-piece decoder: however a body is cut
// into pieces, StreamParser must come to what Decode and DecodeObject give
// on the whole body (the same value, rebuilt from its events, or the same
// error text), and it must say that the value has ended exactly where
// FirstValueEnd says so; the indented form written from the body and its
// outline is the one written from the tree; a listing keeps what the
// envelope's items read as text. The first input byte chooses
// the cuts. Build with
// -DLINTRACE_FUZZ=ON and clang.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/json.h"
#include "json/stream.h"
#include "openlineage/listing.h"

namespace {

namespace json = lintrace::json;

// Rebuilds the value from the events.
class TreeSink : public json::Sink {
 public:
  void BeginObject(std::uint64_t) override { open_.push_back({true, {}, {}, {}}); }
  void BeginArray(std::uint64_t) override { open_.push_back({false, {}, {}, {}}); }
  void End(std::uint64_t) override {
    Frame f = std::move(open_.back());
    open_.pop_back();
    Put(f.object ? json::Value::Object(std::move(f.members))
                 : json::Value::Array(std::move(f.items)));
  }
  void Key(std::string_view key) override { open_.back().key = std::string(key); }
  void Text(std::string_view text) override { Put(json::Value::Text(text)); }
  void Atom(const json::Value& value) override { Put(value); }
  void Number(std::string_view literal) override {
    if (auto d = ToNumber(literal)) Put(json::Value::Number(*d));
  }
  json::Value root;

 private:
  struct Frame {
    bool object;
    std::string key;
    std::vector<json::Value> items;
    std::vector<json::Member> members;
  };
  void Put(json::Value v) {
    if (open_.empty()) {
      root = std::move(v);
    } else if (open_.back().object) {
      open_.back().members.push_back({json::Key(open_.back().key), std::move(v)});
    } else {
      open_.back().items.push_back(std::move(v));
    }
  }
  std::vector<Frame> open_;
};

std::string Written(const json::Value& v) {
  std::string out;
  json::WriteCompact(out, v);
  return out;
}

void CheckOne(std::string_view body, std::size_t step, bool object) {
  auto want = object ? json::DecodeObject(body) : json::Decode(body);
  const std::string expected = want ? Written(*want) : "error: " + want.error().text();

  TreeSink sink;
  json::StreamParser parser(sink, object ? json::StreamParser::Expect::kObjectOrNull
                                         : json::StreamParser::Expect::kAnyValue);
  json::FirstValueEnd scanner;
  bool ended = false;
  for (std::size_t at = 0; at < body.size() && !ended; at += step) {
    const std::string_view piece = body.substr(at, step);
    ended = parser.Feed(piece);
    Check(ended == scanner.Feed(piece));
  }
  auto status = parser.Finish();
  const std::string got = status ? Written(sink.root) : "error: " + status.error().text();
  Check(got == expected);
}

// The indented form written from the body and its outline is the tree's.
void CheckIndented(std::string_view body, std::size_t step) {
  auto tree = json::Decode(body);
  json::Outline outline;
  json::StreamParser parser(outline);
  for (std::size_t at = 0; at < body.size(); at += step) {
    if (parser.Feed(body.substr(at, step))) break;
  }
  auto status = parser.Finish();
  Check(status.has_value() == tree.has_value());
  if (!tree) return;
  std::ostringstream want, got;
  json::WriteIndented(want, *tree);
  json::WriteIndented(got, body, outline);
  Check(want.str() == got.str());
}

// The count the tree's root member "totalCount" holds, as the listing reads
// it: a whole number from zero up, the largest count beyond 64 bits.
std::optional<std::uint64_t> TreeTotal(const json::Value& tree) {
  const json::Value* count = tree.Find("totalCount");
  if (count == nullptr || count->kind() != json::Value::Kind::kNumber) return std::nullopt;
  const double d = count->AsNumber();
  if (d >= 18446744073709551616.0) return ~std::uint64_t{0};
  if (!(d >= 0) || std::floor(d) != d) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

// The listing keeps of each item what DecodeEnvelope's items read as text,
// and the count of the tree's "totalCount" member.
void CheckListing(std::string_view body, std::size_t step) {
  const std::vector<std::string> fields = {"name", "type"};
  auto list = json::DecodeEnvelope(body, "jobs");
  std::string want;
  if (list) {
    for (const json::Value& item : *list) {
      for (const std::string& field : fields) want += std::string(item.TextAt(field)) + '\0';
    }
  } else {
    want = "error: " + list.error().text();
  }
  lintrace::Items items(fields);
  lintrace::Listing listing("jobs", items);
  json::StreamParser parser(listing, json::StreamParser::Expect::kObjectOrNull);
  for (std::size_t at = 0; at < body.size(); at += step) {
    if (parser.Feed(body.substr(at, step))) break;
  }
  auto status = parser.Finish();
  std::string got;
  if (status) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (const std::string& field : fields) got += std::string(items.Text(i, field)) + '\0';
    }
    // The tree fails on a number out of range anywhere; the listing only
    // where it keeps values.
    if (auto tree = json::Decode(body)) Check(listing.total_count() == TreeTotal(*tree));
  } else {
    got = "error: " + status.error().text();
  }
  Check(got == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 16 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckOne(body, step, data[0] & 0x80);
  CheckOne(body, body.size() + 1, false);
  CheckIndented(body, step);
  CheckListing(body, step);
  return 0;
}
