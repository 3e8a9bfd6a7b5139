// libFuzzer target for the configuration resolver: the text of
// openlineage.yml and OPENLINEAGE_* / MARQUEZ_* variables. The input up to
// its first NUL byte is the file; each further NUL-separated piece is one
// "NAME=VALUE" variable. The resolver must end on every input, and its
// error must never hold the API key or a header value: a fixed secret goes
// in as both, once through the variables and once at the head of the file,
// and no error text may show it (unless the input itself holds it, in a
// place where echoing is fair, such as a path). A configuration that is
// accepted keeps its promises: headers without control bytes, a time limit
// above 0, an event path that begins with "/", retries and their base within
// their ranges. Build with -DLINTRACE_FUZZ=ON
// and clang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "config/config.h"

namespace {

constexpr std::string_view kSecret = "fz-S3cr3t-4pi-k3y-7c19";

void Resolve(const lintrace::Environment& env, const std::string& file, bool secret_given) {
  const lintrace::config::FileReader read =
      [&file](const std::string& path) -> lintrace::Result<std::optional<std::string>> {
    // The file is the one the variables name, or ./openlineage.yml.
    if (path.find("/.openlineage/") != std::string::npos) return std::nullopt;
    return file;
  };
  (void)lintrace::config::IsDisabled(env);
  auto resolved = lintrace::config::Resolve(env, read);
  if (!resolved) {
    if (!secret_given) Check(resolved.error().text().find(kSecret) == std::string::npos);
    return;
  }
  const lintrace::config::Configuration& c = *resolved;
  Check(c.http.timeout.count() > 0);
  Check(!c.http.event_path.empty() && c.http.event_path.front() == '/');
  Check(c.delivery.retries >= 0 && c.delivery.retries <= lintrace::RetryPolicy::kMaxRetries);
  Check(c.delivery.retry_base.count() >= 0 && c.delivery.retry_base.count() <= 500);
  for (const auto& header : c.http.headers) {
    Check(lintrace::config::HeaderSafe(header.name) && lintrace::config::HeaderSafe(header.value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool secret_given = input.find(kSecret) != std::string_view::npos;
  const std::size_t nul = input.find('\0');
  const std::string file(input.substr(0, nul));
  std::map<std::string, std::string, std::less<>> vars;
  if (nul != std::string_view::npos) {
    std::size_t start = nul + 1;
    for (int n = 0; n < 16 && start <= input.size(); ++n) {
      const std::size_t end = std::min(input.find('\0', start), input.size());
      const std::string_view entry = input.substr(start, end - start);
      const std::size_t eq = entry.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
      }
      start = end + 1;
    }
  }
  const std::string secret(kSecret);

  // The secret through the variables, the file as given.
  lintrace::Environment env(vars);
  env.Set("OPENLINEAGE_API_KEY", secret);
  env.Set("OPENLINEAGE__TRANSPORT__AUTH__APIKEY", secret);
  Resolve(env, file, secret_given);

  // The secret at the head of the file, the input's text after it.
  const std::string headed =
      "transport:\n  type: http\n  auth:\n    type: api_key\n    apiKey: " + secret +
      "\n  custom_headers:\n    X-Token: " + secret + "\n" + file;
  Resolve(lintrace::Environment(vars), headed, secret_given);
  return 0;
}
