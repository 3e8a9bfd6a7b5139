// libFuzzer target for the piece-by-piece decoder: however a body is cut
// into pieces, StreamParser with a TreeBuilder must come to what the
// reference reader gives on the whole body (the same value or the same
// error text, a syntax error met early being the one reported, and the
// same end of the first value), and it must say that the value has ended
// exactly where FirstValueEnd says so; the indented form written from the
// body and its outline is the one written from the tree; a listing keeps
// what the reference envelope's items read as text, and the whole items of
// a listing are the reference envelope's items. The first input byte chooses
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
#include "json/testing/reference.h"
#include "openlineage/listing.h"

namespace {

namespace json = lintrace::json;

std::string Written(const json::Value& v) {
  std::string out;
  json::WriteCompact(out, v);
  return out;
}

void CheckOne(std::string_view body, std::size_t step, bool object) {
  std::size_t want_end = 0;
  auto want =
      object ? json::reference::DecodeObject(body) : json::reference::Decode(body, &want_end);
  const std::string expected = want ? Written(*want) : "error: " + want.error().text();

  json::TreeBuilder tree;
  json::StreamParser parser(tree, object ? json::StreamParser::Expect::kObjectOrNull
                                         : json::StreamParser::Expect::kAnyValue);
  json::FirstValueEnd scanner;
  bool ended = false;
  for (std::size_t at = 0; at < body.size() && !ended; at += step) {
    const std::string_view piece = body.substr(at, step);
    ended = parser.Feed(piece);
    Check(ended == scanner.Feed(piece));
  }
  const std::string early = parser.failed() ? parser.syntax_error()->text() : "";
  auto status = parser.Finish();
  const std::string got = status ? Written(tree.Take()) : "error: " + status.error().text();
  Check(got == expected);
  if (!early.empty()) Check(!status && status.error().text() == early);
  if (status && !object) Check(parser.end() && *parser.end() == want_end);
}

// The indented form written from the body and its outline is the tree's.
void CheckIndented(std::string_view body, std::size_t step) {
  auto tree = json::reference::Decode(body);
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
  auto list = json::reference::DecodeEnvelope(body, "jobs");
  std::string want;
  if (list) {
    for (const json::Value& item : *list) {
      for (const std::string& field : fields) want += std::string(item.TextAt(field)) + '\0';
    }
  } else {
    want = "error: " + list.error().text();
  }
  lintrace::Items items(fields);
  lintrace::Envelope listing("jobs", items, {{"name"}});
  std::vector<std::string> ids;
  listing.admit = [&ids](std::string_view id) {
    ids.emplace_back(id);
    return true;
  };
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
    // The identity's path reads what the column of the same name reads (of
    // the items of the last member with the key, which the columns keep).
    Check(ids.size() >= items.size());
    const std::size_t skip = ids.size() - items.size();
    for (std::size_t i = 0; i < items.size(); ++i) Check(ids[skip + i] == items.Text(i, "name"));
    // The tree fails on a number out of range anywhere; the listing only
    // where it keeps values.
    if (auto tree = json::Decode(body)) Check(listing.total_count() == TreeTotal(*tree));
  } else {
    got = "error: " + status.error().text();
  }
  Check(got == want);
}

// The whole items of a listing, written compact and indented as a
// listing's element ("{}" for a null item).
class WholeWritten : public lintrace::ItemSink {
 public:
  void Item(const json::FlatValue& item) override {
    std::string written;
    std::string indented;
    if (item.is_null()) {
      written = indented = "{}";
    } else {
      item.AppendCompact(written);
      item.AppendIndented(indented, 1);
    }
    items.push_back(written);
    indented_items.push_back(indented);
    names.emplace_back(item.TextAt("name"));
  }
  std::vector<std::string> items;
  std::vector<std::string> indented_items;
  std::vector<std::string> names;
};

// The whole items are the reference envelope's, with the same errors. Of
// several members with the envelope key the reference keeps the last; the
// whole items have handed on the earlier ones already, so the reference's
// items end them.
void CheckWholeItems(std::string_view body, std::size_t step) {
  auto list = json::reference::DecodeEnvelope(body, "jobs");
  WholeWritten whole;
  lintrace::Envelope listing("jobs", whole, {{"name"}});
  std::vector<std::string> ids;
  listing.admit = [&ids](std::string_view id) {
    ids.emplace_back(id);
    return true;
  };
  json::StreamParser parser(listing, json::StreamParser::Expect::kObjectOrNull);
  for (std::size_t at = 0; at < body.size(); at += step) {
    if (parser.Feed(body.substr(at, step))) break;
  }
  auto status = parser.Finish();
  Check(status.has_value() == list.has_value());
  if (!status) {
    Check(status.error().text() == list.error().text());
    return;
  }
  Check(whole.items.size() >= list->size());
  const std::size_t skip = whole.items.size() - list->size();
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json::Value& item = (*list)[i];
    Check(whole.items[skip + i] == (item.is_null() ? "{}" : Written(item)));
    std::string indented = "{}";
    if (!item.is_null()) {
      indented.clear();
      json::AppendIndented(indented, item, 1);
    }
    Check(whole.indented_items[skip + i] == indented);
  }
  Check(ids == whole.names);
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
  CheckWholeItems(body, step);
  return 0;
}
