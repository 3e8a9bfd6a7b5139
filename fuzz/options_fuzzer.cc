// libFuzzer target for the option parser and the dispatch, over arbitrary
// argument vectors (the input split at NUL bytes). The whole entry runs
// in-process with a transport that answers every request at once: any vector
// must end with status 0, 1 or 2; an option problem (2) prints on the error
// stream only; at most one request is made, and a posted event is JSON. The
// parser alone must leave unparsed a tail of its arguments (none, when it
// takes nothing after the options), and a parse that succeeds leaves every
// option keeping its rule. Build with -DLINTRACE_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "http/testing/fake_transport.h"
#include "json/json.h"
#include "main/command_table.h"
#include "main/options.h"

namespace {

lintrace::Status FixedRandom(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  return {};
}

void CheckParser(std::span<const std::string> args, bool whole) {
  std::ostringstream err;
  lintrace::OptionSet set("fuzz", err);
  set.addText("name", "", "Name");
  set.addText("h", "", "A text option named like the help request");
  set.addInt("depth", 20, "Depth");
  std::string& format = set.addChoice("format", "text", "Format", {"text", "json"});
  std::int64_t& tail = set.addInt("tail", 0, "Tail", {0, 9, "want 0 to 9"});
  std::string& id =
      set.addText("id", "", "ID", [](std::string_view v) -> std::optional<std::string> {
        if (v.size() <= 3) return std::nullopt;
        return "too long";
      });
  set.addList("inputs", "", "Inputs");
  const std::optional<int> status = whole ? set.parseAll(args) : set.parse(args);
  if (status) {
    Check(*status == lintrace::kExitOk || *status == lintrace::kExitUsage);
    Check(!err.str().empty());
    return;
  }
  // Whatever was given keeps its rule.
  Check(format == "text" || format == "json");
  Check(tail >= 0 && tail <= 9);
  Check(id.size() <= 3);
  const std::span<const std::string> rest = set.remaining();
  Check(rest.size() <= args.size());
  Check(rest.empty() || rest.data() == args.data() + (args.size() - rest.size()));
  if (whole) Check(rest.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"lintrace"};
  if (!input.empty()) {
    for (std::size_t start = 0;;) {
      const std::size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul == input.npos ? input.npos : nul - start));
      if (nul == input.npos || args.size() > 64) break;
      start = nul + 1;
    }
  }
  CheckParser(std::span<const std::string>(args).subspan(1), false);
  CheckParser(std::span<const std::string>(args).subspan(1), true);
  for (const std::string& arg : args) {
    auto parsed = lintrace::parseInt(arg);
    if (!parsed) continue;
    auto again = lintrace::parseInt(std::to_string(*parsed));
    Check(again.has_value() && *again == *parsed);
  }

  const lintrace::Environment env;
  std::ostringstream out, err;
  std::vector<lintrace::http::Request> requests;
  int transports = 0;
  lintrace::Context ctx{
      .args = args,
      .env = env,
      .out = out,
      .err = err,
      .make_transport =
          [&](const lintrace::Environment&, const lintrace::http::TransportOptions&) {
            ++transports;
            return std::make_unique<lintrace::http::testing::InstantTransport>(&requests);
          },
      .now = [] { return std::chrono::system_clock::time_point(); },
      .random = FixedRandom};
  // exec runs nothing: its command is arbitrary text here.
  std::istringstream no_input;
  ctx.in = &no_input;
  ctx.run_command = [](const lintrace::ChildCommand&) { return lintrace::CommandOutcome{}; };
  const int status = lintrace::runMain(ctx);
  Check(status == lintrace::kExitOk || status == lintrace::kExitFailure ||
        status == lintrace::kExitUsage);
  if (status == lintrace::kExitUsage) Check(out.str().empty() && !err.str().empty());
  // exec alone sends two events, on one client.
  Check(transports <= 1 && requests.size() <= (args.size() > 1 && args[1] == "exec" ? 2u : 1u));
  for (const auto& request : requests) {
    if (request.method == lintrace::http::Method::kPost) {
      Check(lintrace::json::Decode(request.body).has_value());
    }
  }
  return 0;
}
