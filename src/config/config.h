// The configuration of one invocation: where events go and how the server
// is reached, resolved once from every source into one plain value. Nothing
// but the resolver reads the configuration's variables or its file; the
// handlers and the transports read this value.
//
// Sources, strongest first:
//   1. the command's options (-marquez, -namespace: applied by the handler,
//      whose option defaults are the resolved values below);
//   2. MARQUEZ_URL, MARQUEZ_NAMESPACE, MARQUEZ_API_KEY, MARQUEZ_TIMEOUT,
//      MARQUEZ_RETRIES, LINTRACE_OUTBOX;
//   3. the configuration file: the first of $OPENLINEAGE_CONFIG,
//      ./openlineage.yml and $HOME/.openlineage/openlineage.yml that exists;
//   4. OPENLINEAGE__<KEY>__<KEY>... variables (keys joined by "__", any
//      letter case; a value that is JSON is taken as JSON, so
//      OPENLINEAGE__TRANSPORT='{...}' gives a whole section);
//   5. OPENLINEAGE_URL, OPENLINEAGE_ENDPOINT, OPENLINEAGE_API_KEY,
//      OPENLINEAGE_NAMESPACE;
//   6. the built-in defaults.
// Sources 3 to 5 are merged key by key: a key that a stronger source leaves
// out comes from a weaker one.
#ifndef LINTRACE_CONFIG_CONFIG_H_
#define LINTRACE_CONFIG_CONFIG_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/retry.h"

namespace lintrace::config {

inline constexpr char kDefaultURL[] = "http://localhost:5000";
inline constexpr char kDefaultNamespace[] = "ferrowick";
// The path of events below the base URL.
inline constexpr char kDefaultEventPath[] = "/api/v1/lineage";

enum class TransportType { kHttp, kKafka, kFile, kConsole, kComposite };

struct Header {
  std::string name;
  std::string value;  // a secret: never printed
};

struct HttpSettings {
  std::string url = kDefaultURL;  // the base URL, of reads too
  // The path of events below the base URL, with its leading "/".
  std::string event_path = kDefaultEventPath;
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  std::string api_key;          // sent as a bearer token when not empty; a secret
  bool gzip = false;            // event bodies sent with Content-Encoding: gzip
  std::vector<Header> headers;  // added to every request; no control bytes
};

struct KafkaSettings {
  std::string topic;
  // Producer properties as given, in the order given.
  std::vector<std::pair<std::string, std::string>> properties;
  std::string message_key;  // empty: made from the event
};

struct FileSettings {
  std::string path;
  bool append = false;  // false: one new file per event
};

// A tag the file gives every run event: a key, a value and, optionally,
// where the tag comes from.
struct TagSetting {
  std::string key;
  std::string value;
  std::string source;
};

// What every transport is wrapped in: the retries and the outbox.
struct DeliverySettings {
  // Further tries of an exchange that failed for a cause that may pass:
  // MARQUEZ_RETRIES or transport.retry.total, 0 to RetryPolicy::kMaxRetries.
  int retries = 0;
  // The bound of the first wait between tries; LINTRACE_TEST_RETRY_BASE_MS
  // (0 to 500), for the tool's own tests only, sets it in milliseconds.
  std::chrono::milliseconds retry_base = RetryPolicy::kBase;
  // The folder of events kept for later delivery: LINTRACE_OUTBOX or
  // outbox.path; empty: none.
  std::string outbox;
  // Events in flight together when the outbox is sent (outbox flush, and
  // the sending of older kept events inside a command): outbox.parallel,
  // 1 to 64.
  int parallel = 1;
};

// One member of a composite transport, with its own settings.
struct MemberTransport {
  // From its key in a mapping of members, its "name", or else its type
  // ("http", then "http-2" for a second one): the folder of the events kept
  // for it below the outbox, and the word of its messages.
  std::string name;
  TransportType type = TransportType::kHttp;
  HttpSettings http;  // url empty: the command's URL (-marquez)
  // Whether its timeout is its own; otherwise it is the command's.
  bool own_timeout = false;
  KafkaSettings kafka;
  FileSettings file;
};

// transport: {type: composite, transports: [...] or {name: {...}, ...}}:
// each event goes to the members in order.
struct CompositeSettings {
  // false: the first member that fails fails the event, and the members
  // after it do not get it.
  bool continue_on_failure = true;
  // false: the first member that takes the event is the last to get it.
  bool continue_on_success = true;
  std::vector<MemberTransport> members;
};

struct Configuration {
  // OPENLINEAGE_DISABLED holds "true" in any letter case: the sending
  // commands send nothing.
  bool disabled = false;
  // LINTRACE_TRACE=1: one line per exchange on standard error.
  bool trace = false;
  std::string ns = kDefaultNamespace;  // the default of -namespace
  TransportType type = TransportType::kHttp;
  // Where the transport's type was set ("OPENLINEAGE__TRANSPORT__TYPE", a
  // file's path), for the messages about settings it lacks; empty for the
  // default.
  std::string type_source;
  HttpSettings http;
  DeliverySettings delivery;
  KafkaSettings kafka;
  FileSettings file;
  CompositeSettings composite;  // of TransportType::kComposite
  // tags: {job: [{key, value, source}, ...], run: [...]}: the tags of the
  // job and of the run of every run event.
  std::vector<TagSetting> job_tags;
  std::vector<TagSetting> run_tags;
  // registration: static (or run, the default): dataset and job register
  // send static events unless told otherwise.
  bool static_registration = false;
};

// Reads a configuration file: its bytes, nullopt when there is no such
// file, or the error of one that exists but cannot be read.
using FileReader = std::function<Result<std::optional<std::string>>(const std::string& path)>;

// The system's files, up to 1 MiB.
Result<std::optional<std::string>> ReadSystemFile(const std::string& path);

// The configuration from `env` and the file found through it. An error
// names the file or the variable, the key and the problem, never a
// secret's value: "<source>: <key>: <problem>", or the texts of the
// variables' own checks ("invalid MARQUEZ_TIMEOUT ...", "invalid
// MARQUEZ_RETRIES ...").
[[nodiscard]] Result<Configuration> Resolve(const Environment& env, const FileReader& read);

// Whether OPENLINEAGE_DISABLED holds "true" in any letter case; known
// before the rest is resolved, and whether the rest can be or not.
bool IsDisabled(const Environment& env);

// A number of seconds as MARQUEZ_TIMEOUT and the file's timeout take it:
// decimal digits, optionally a point and more digits, more than 0 and at
// most 86400; a fraction of a millisecond rounded up.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);

// Whether a header name or value may go out: no control byte in it.
bool HeaderSafe(std::string_view text);

}  // namespace lintrace::config

#endif  // LINTRACE_CONFIG_CONFIG_H_
