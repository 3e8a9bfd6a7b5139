/*
 * Checks how environment variables and a YAML file combine into one Configuration, and how the
 * YAML parser, the variable parser and the file reader treat odd input. The resolver tests touch
 * no disk: ResolveWith turns a map of variables and a map from path to text into the two arguments
 * of Resolve. The tables compare whole error texts, so a changed wording in the resolver or the
 * parser fails here. ReadSystemFileTest works on real files instead, in a temporary directory that
 * it makes and removes.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "config/tree.h"

namespace lintrace::config {
namespace {

using Files = std::map<std::string, std::string>;

// Stands in for the disk. A path that is not in the map gives a successful result holding an empty
// optional, which the resolver takes as "no such file, try the next one"; an error would end the
// search instead. The lambda owns its copy of the map, so the reader may outlive the argument.
FileReader Reader(Files files) {
  return [files = std::move(files)](const std::string& path) -> Result<std::optional<std::string>> {
    auto it = files.find(path);
    if (it == files.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  };
}

// Takes both maps by value, so that a table's entry can be passed again and again. Without `files`
// the reader finds nothing, and the result rests on the variables and the defaults alone.
Result<Configuration> ResolveWith(std::map<std::string, std::string, std::less<>> vars,
                                  Files files = {}) {
  return Resolve(Environment(std::move(vars)), Reader(std::move(files)));
}

TEST(ResolveTest, NothingSetGivesTheDefaults) {
  // With no source set, the values below are the ones a Configuration starts with. The readers
  // write a field when its key is present, so a default changed in the struct shows up here.
  auto c = ResolveWith({});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->type, TransportType::kHttp);
  EXPECT_EQ(c->http.url, "http://localhost:5000");
  EXPECT_EQ(c->http.event_path, "/api/v1/lineage");
  EXPECT_EQ(c->http.timeout, std::chrono::seconds(10));
  EXPECT_EQ(c->http.api_key, "");
  EXPECT_FALSE(c->http.gzip);
  EXPECT_EQ(c->ns, "ferrowick");
  EXPECT_FALSE(c->disabled);
  EXPECT_EQ(c->delivery.retries, 0);
  EXPECT_EQ(c->delivery.retry_base, std::chrono::milliseconds(500));
  EXPECT_EQ(c->delivery.outbox, "");
}

// Each source against the next weaker one, for every setting that several
// sources give. The file is ./openlineage.yml.
TEST(ResolveTest, StrongerSourceWins) {
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> vars;
    const char* file;  // nullptr: none
    // Picks the one setting under test and gives it as text, so that URLs, counts and durations
    // share a table. A timeout is shown as its count of milliseconds: 7.5 seconds read as "7500".
    std::function<std::string(const Configuration&)> read;
    std::string want;
  };
  auto url = [](const Configuration& c) { return c.http.url; };
  auto path = [](const Configuration& c) { return c.http.event_path; };
  auto key = [](const Configuration& c) { return c.http.api_key; };
  auto ns = [](const Configuration& c) { return c.ns; };
  auto timeout = [](const Configuration& c) { return std::to_string(c.http.timeout.count()); };
  auto retries = [](const Configuration& c) { return std::to_string(c.delivery.retries); };
  auto outbox = [](const Configuration& c) { return c.delivery.outbox; };
  // From strongest to weakest the sources are MARQUEZ_* or LINTRACE_* variables, the file,
  // OPENLINEAGE__A__B variables and plain OPENLINEAGE_* ones. Most rows set two neighbours to
  // different values, so a swapped pair of layers gives the wrong one. The endpoint rows also show
  // the leading slash being added: "f/events" is read as "/f/events", while "/n/events" stays as
  // it is. The name ending in AUTH__APIKEY becomes the key "apikey" though the resolver asks for
  // "apiKey", so the lookup has to match both spellings.
  const Case cases[] = {
      {"url: MARQUEZ over file",
       {{"MARQUEZ_URL", "http://m"}},
       "transport: {url: http://f}",
       url,
       "http://m"},
      {"url: file over nested",
       {{"OPENLINEAGE__TRANSPORT__URL", "http://n"}},
       "transport: {url: http://f}",
       url,
       "http://f"},
      {"url: nested over plain",
       {{"OPENLINEAGE__TRANSPORT__URL", "http://n"}, {"OPENLINEAGE_URL", "http://p"}},
       nullptr,
       url,
       "http://n"},
      {"url: plain", {{"OPENLINEAGE_URL", "http://p"}}, nullptr, url, "http://p"},
      {"url: nested keys in any case",
       {{"openlineage__Transport__URL", "http://n"}},
       nullptr,
       url,
       "http://n"},
      {"url: a whole section as JSON",
       {{"OPENLINEAGE__TRANSPORT", R"({"type":"http","url":"http://j"})"}},
       nullptr,
       url,
       "http://j"},
      {"url: a key beside a JSON section wins over it",
       {{"OPENLINEAGE__TRANSPORT", R"({"url":"http://j"})"},
        {"OPENLINEAGE__TRANSPORT__URL", "http://k"}},
       nullptr,
       url,
       "http://k"},
      {"endpoint: file over nested",
       {{"OPENLINEAGE__TRANSPORT__ENDPOINT", "n/events"}},
       "transport: {endpoint: f/events}",
       path,
       "/f/events"},
      {"endpoint: nested over plain",
       {{"OPENLINEAGE__TRANSPORT__ENDPOINT", "/n/events"}, {"OPENLINEAGE_ENDPOINT", "p"}},
       nullptr,
       path,
       "/n/events"},
      {"endpoint: plain", {{"OPENLINEAGE_ENDPOINT", "api/v2/x"}}, nullptr, path, "/api/v2/x"},
      {"api key: MARQUEZ over file",
       {{"MARQUEZ_API_KEY", "km"}},
       "transport: {auth: {type: api_key, apiKey: kf}}",
       key,
       "km"},
      {"api key: file over nested",
       {{"OPENLINEAGE__TRANSPORT__AUTH__APIKEY", "kn"}},
       "transport: {auth: {type: api_key, apiKey: kf}}",
       key,
       "kf"},
      {"api key: nested over plain",
       {{"OPENLINEAGE__TRANSPORT__AUTH__APIKEY", "kn"}, {"OPENLINEAGE_API_KEY", "kp"}},
       nullptr,
       key,
       "kn"},
      {"api key: plain", {{"OPENLINEAGE_API_KEY", "kp"}}, nullptr, key, "kp"},
      {"namespace: MARQUEZ over file", {{"MARQUEZ_NAMESPACE", "m"}}, "namespace: f", ns, "m"},
      {"namespace: file over plain", {{"OPENLINEAGE_NAMESPACE", "p"}}, "namespace: f", ns, "f"},
      {"namespace: nested over plain",
       {{"OPENLINEAGE__NAMESPACE", "n"}, {"OPENLINEAGE_NAMESPACE", "p"}},
       nullptr,
       ns,
       "n"},
      {"timeout: MARQUEZ over file",
       {{"MARQUEZ_TIMEOUT", "3"}},
       "transport: {timeout: 7}",
       timeout,
       "3000"},
      {"timeout: file over nested",
       {{"OPENLINEAGE__TRANSPORT__TIMEOUT", "4"}},
       "transport: {timeout: 7.5}",
       timeout,
       "7500"},
      {"timeout: nested, a JSON number",
       {{"OPENLINEAGE__TRANSPORT__TIMEOUT", "2.25"}},
       nullptr,
       timeout,
       "2250"},
      {"retries: MARQUEZ over file",
       {{"MARQUEZ_RETRIES", "2"}},
       "transport: {retry: {total: 5}}",
       retries,
       "2"},
      {"retries: file over nested",
       {{"OPENLINEAGE__TRANSPORT__RETRY__TOTAL", "4"}},
       "transport: {retry: {total: 5, backoff_factor: 2}}",
       retries,
       "5"},
      {"retries: nested", {{"OPENLINEAGE__TRANSPORT__RETRY__TOTAL", "4"}}, nullptr, retries, "4"},
      {"outbox: LINTRACE_OUTBOX over file",
       {{"LINTRACE_OUTBOX", "/v"}},
       "outbox: {path: /f}",
       outbox,
       "/v"},
      {"outbox: file over nested",
       {{"OPENLINEAGE__OUTBOX__PATH", "/n"}},
       "outbox: {path: /f}",
       outbox,
       "/f"},
      {"outbox: nested", {{"OPENLINEAGE__OUTBOX__PATH", "/n"}}, nullptr, outbox, "/n"},
  };
  for (const Case& c : cases) {
    Files files;
    // A row without a file leaves the map empty, which is not the same as a file with empty text:
    // the resolver then finds no candidate and lays an empty mapping over the variables.
    if (c.file) files["openlineage.yml"] = c.file;
    auto got = ResolveWith(c.vars, files);
    // The assertion has to come before the value is used, because `*got` on a failed result has no
    // Configuration to read.
    ASSERT_TRUE(got) << c.what << ": " << got.error().text();
    EXPECT_EQ(c.read(*got), c.want) << c.what;
  }
}

TEST(ResolveTest, TheFirstFileThatExistsIsRead) {
  // Three files with different namespaces, so that the namespace in the result tells which one was
  // read. The files are not merged: the first one found is the whole file layer.
  const Files all = {{"/etc/named.yml", "namespace: named"},
                     {"openlineage.yml", "namespace: here"},
                     {"/home/u/.openlineage/openlineage.yml", "namespace: home"}};
  auto named = ResolveWith({{"OPENLINEAGE_CONFIG", "/etc/named.yml"}, {"HOME", "/home/u"}}, all);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->ns, "named");
  // A named file that is missing: the next one is taken.
  auto here = ResolveWith({{"OPENLINEAGE_CONFIG", "/missing.yml"}, {"HOME", "/home/u"}}, all);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->ns, "here");
  // Neither a named file nor ./openlineage.yml exists here, so the search gets as far as the path
  // built from HOME.
  auto home = ResolveWith({{"HOME", "/home/u"}},
                          {{"/home/u/.openlineage/openlineage.yml", "namespace: home"}});
  ASSERT_TRUE(home);
  EXPECT_EQ(home->ns, "home");
}

TEST(ResolveTest, ReadsEveryTransport) {
  // The type is written "Kafka" to show that its case does not matter. The unknown key holds a
  // list, a kind that a known text setting would refuse, and is still passed over because no
  // reader asks for it.
  auto kafka = ResolveWith({}, {{"openlineage.yml", R"(
transport:
  type: Kafka
  topic: events
  messageKey: fixed
  config:
    bootstrap.servers: 127.0.0.1:9092
    linger.ms: 5
  unknown_key: [ignored]
)"}});
  ASSERT_TRUE(kafka) << kafka.error().text();
  EXPECT_EQ(kafka->type, TransportType::kKafka);
  // The source of the type is kept beside the type itself; for a value from a file it is the path
  // as the reader was given it.
  EXPECT_EQ(kafka->type_source, "openlineage.yml");
  EXPECT_EQ(kafka->kafka.topic, "events");
  EXPECT_EQ(kafka->kafka.message_key, "fixed");
  using Props = std::vector<std::pair<std::string, std::string>>;
  // Compared as an ordered list of pairs: the properties keep the order of the file, and the
  // number 5 arrives as the text "5".
  EXPECT_EQ(kafka->kafka.properties,
            (Props{{"bootstrap.servers", "127.0.0.1:9092"}, {"linger.ms", "5"}}));

  // Three variables that share the section "transport" have to end up in one mapping. If a later
  // one replaced the section instead of adding to it, the type or the path would be lost.
  auto file = ResolveWith({{"OPENLINEAGE__TRANSPORT__TYPE", "file"},
                           {"OPENLINEAGE__TRANSPORT__LOG_FILE_PATH", "/tmp/ev"},
                           {"OPENLINEAGE__TRANSPORT__APPEND", "true"}});
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->type, TransportType::kFile);
  EXPECT_EQ(file->file.path, "/tmp/ev");
  EXPECT_TRUE(file->file.append);

  auto http = ResolveWith({}, {{"openlineage.yml", R"(
transport:
  type: http
  compression: gzip
  custom_headers: {X-Team: data, X-Num: 7}
)"}});
  ASSERT_TRUE(http) << http.error().text();
  EXPECT_TRUE(http->http.gzip);
  // The size is asserted first because the next lines index into the vector. The header value 7 is
  // a number in YAML and a text once read.
  ASSERT_EQ(http->http.headers.size(), 2u);
  EXPECT_EQ(http->http.headers[1].name, "X-Num");
  EXPECT_EQ(http->http.headers[1].value, "7");

  auto console = ResolveWith({{"OPENLINEAGE__TRANSPORT", R"({"type": "console"})"}});
  ASSERT_TRUE(console);
  EXPECT_EQ(console->type, TransportType::kConsole);
}

TEST(ResolveTest, CompositeMembersInOrder) {
  // A list names its members by their type, a mapping by their keys; a
  // member's HTTP settings it leaves out are the command's, and reads go to
  // the first member's server.
  struct Case {
    const char* file;
    // The names expected after the unnamed members have been given theirs, in the order of the
    // file.
    std::vector<std::string> names;
  };
  // Both spellings describe the same three members, so one set of checks serves both. In the list
  // the first member becomes "http" and the second "file"; the third finds "http" taken and
  // becomes "http-2". In the mapping the keys are the names.
  const Case cases[] = {
      {"transport:\n  type: composite\n  continue_on_success: false\n  transports:\n"
       "    - {type: http, url: 'http://a:1', timeout: 2}\n"
       "    - {type: file, log_file_path: /tmp/x}\n"
       "    - {type: http}\n",
       {"http", "file", "http-2"}},
      {"transport:\n  type: composite\n  continue_on_success: false\n  transports:\n"
       "    primary: {type: http, url: 'http://a:1', timeout: 2}\n"
       "    audit: {type: file, log_file_path: /tmp/x}\n"
       "    spare: {type: http}\n",
       {"primary", "audit", "spare"}},
  };
  for (const Case& test : cases) {
    // The two variables set the command's own timeout and key. They are the values that a member
    // without its own should end up with.
    auto c = ResolveWith({{"MARQUEZ_TIMEOUT", "7"}, {"MARQUEZ_API_KEY", "k"}},
                         {{"openlineage.yml", test.file}});
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->type, TransportType::kComposite);
    // The file leaves out continue_on_failure, so this is the default, true; the other flag is set
    // to false in the file to show that it is read.
    EXPECT_TRUE(c->composite.continue_on_failure);
    EXPECT_FALSE(c->composite.continue_on_success);
    ASSERT_EQ(c->composite.members.size(), 3u) << test.file;
    std::vector<std::string> names;
    for (const auto& m : c->composite.members) names.push_back(m.name);
    EXPECT_EQ(names, test.names);
    const auto& m = c->composite.members;
    // The first member has its own timeout of 2 seconds and keeps it although MARQUEZ_TIMEOUT says
    // 7. The third has none and gets the 7 seconds.
    EXPECT_EQ(m[0].http.url, "http://a:1");
    EXPECT_EQ(m[0].http.timeout, std::chrono::seconds(2));
    EXPECT_EQ(m[1].type, TransportType::kFile);
    EXPECT_EQ(m[1].file.path, "/tmp/x");
    // An HTTP member that names no server keeps an empty URL here, rather than the default one or
    // its neighbour's. The empty text is how the resolver tells that it names none.
    EXPECT_EQ(m[2].http.url, "");
    EXPECT_EQ(m[2].http.timeout, std::chrono::seconds(7));
    EXPECT_EQ(m[2].http.api_key, "k");
    EXPECT_EQ(c->http.url, "http://a:1");
  }
}

TEST(ResolveTest, DisabledAndTrace) {
  // The word "true" counts in any case. The loop below shows that other customary ways to say yes,
  // such as "1", do not disable anything, and are no error either.
  for (const char* v : {"true", "TRUE", "True"}) {
    auto c = ResolveWith({{"OPENLINEAGE_DISABLED", v}});
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->disabled) << v;
  }
  for (const char* v : {"1", "yes", "false"}) {
    auto c = ResolveWith({{"OPENLINEAGE_DISABLED", v}});
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->disabled) << v;
  }
  // Unlike OPENLINEAGE_DISABLED, this switch is compared with "1".
  auto trace = ResolveWith({{"LINTRACE_TRACE", "1"}});
  ASSERT_TRUE(trace);
  EXPECT_TRUE(trace->trace);
}

// Every error names where the value came from and its key; no secret's
// value shows.
TEST(ResolveTest, RefusedValues) {
  // A row gives variables, a file or both, and the whole error text it should lead to. The
  // resolver stops at the first bad value, so a row holds one mistake.
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    const char* file;
    std::string want;
  };
  // The texts fix the parts of a message: the file or variable, the dotted key, then what is
  // wanted. A list member is named by its index, "transport.transports[0]", a mapping member by
  // its key, "transport.transports.a". Bounds are tried from just outside: 0 and 65 for a range of
  // 1 to 64, 11 and -1 for 0 to 10, 501 for 0 to 500. Values that could be secret are written
  // "hush" in the files, so that the loop can look for them.
  const Case cases[] = {
      {{}, "transport: [1, 2]", "invalid setting in openlineage.yml: transport: want a mapping"},
      {{},
       "transport: {type: carrier-pigeon}",
       "invalid setting in openlineage.yml: transport.type: unknown transport \"carrier-pigeon\": "
       "want http, kafka, file, console or composite"},
      {{},
       "outbox: {parallel: 65}",
       "invalid setting in openlineage.yml: outbox.parallel: want a whole number from 1 to 64"},
      {{},
       "outbox: {parallel: 0}",
       "invalid setting in openlineage.yml: outbox.parallel: want a whole number from 1 to 64"},
      {{},
       "transport: {type: composite}",
       "invalid setting in openlineage.yml: transport.transports: want a list or a mapping of "
       "transports"},
      {{},
       "transport: {type: composite, transports: [{type: composite}]}",
       "invalid setting in openlineage.yml: transport.transports[0].type: unknown transport "
       "\"composite\": want http, kafka, file or console"},
      {{},
       "transport: {type: composite, transports: {a: {url: x}}}",
       "invalid setting in openlineage.yml: transport.transports.a.type: want http, kafka, file "
       "or console"},
      {{},
       "transport: {type: composite, transports: {a: {type: file, append: maybe}}}",
       "invalid setting in openlineage.yml: transport.transports.a.append: want true or false"},
      {{},
       "transport: {type: composite, transports: [{type: http, name: ../up}]}",
       "invalid setting in openlineage.yml: transport.transports[0]: name \"../up\": want "
       "letters, digits, '-', '_' or '.', not first"},
      {{},
       "transport: {type: composite, transports: [{type: http, name: a}, {type: file, name: a}]}",
       "invalid setting in openlineage.yml: transport.transports: two members named \"a\""},
      {{},
       "transport: {type: composite, continue_on_failure: often, transports: [{type: http}]}",
       "invalid setting in openlineage.yml: transport.continue_on_failure: want true or false"},
      {{},
       "transport: {timeout: soon}",
       "invalid setting in openlineage.yml: transport.timeout: want a number of seconds greater "
       "than 0 and at most 86400"},
      {{{"OPENLINEAGE__TRANSPORT__TIMEOUT", "0"}},
       nullptr,
       "invalid setting in OPENLINEAGE__TRANSPORT__TIMEOUT: transport.timeout: want a number of "
       "seconds greater than 0 and at most 86400"},
      {{},
       "transport: {url: {host: x}}",
       "invalid setting in openlineage.yml: transport.url: want a text"},
      {{},
       "transport: {append: maybe}",
       "invalid setting in openlineage.yml: transport.append: want true or false"},
      {{},
       "transport: {compression: brotli}",
       "invalid setting in openlineage.yml: transport.compression: unknown compression "
       "\"brotli\": want gzip or none"},
      {{},
       "transport: {auth: {type: basic, apiKey: hush}}",
       "invalid setting in openlineage.yml: transport.auth.type: unknown type \"basic\": want "
       "api_key"},
      {{},
       "transport: {auth: {apiKey: \"hush\\nX: y\"}}",
       "invalid setting in openlineage.yml: transport.auth.apiKey: it holds a control character"},
      {{},
       "transport: {custom_headers: {X-A: \"hush\\r\\nX-B: 1\"}}",
       "invalid setting in openlineage.yml: transport.custom_headers: header \"X-A\": a line "
       "break or a control character in its name or value, or a colon or a blank in its name"},
      {{},
       "transport: {custom_headers: {\"X-A: b\": hush}}",
       "invalid setting in openlineage.yml: transport.custom_headers: header \"X-A: b\": a line "
       "break or a control character in its name or value, or a colon or a blank in its name"},
      {{},
       "transport: {custom_headers: hush}",
       "invalid setting in openlineage.yml: transport.custom_headers: want a mapping"},
      {{},
       "transport: {config: {acks: [all]}}",
       "invalid setting in openlineage.yml: transport.config.acks: want a text"},
      {{},
       "transport:\n  url: [unclosed\n",
       "cannot read openlineage.yml: line 3, column 1: end of sequence flow not found"},
      {{}, "- a list", "cannot read openlineage.yml: the document is not a mapping of settings"},
      {{{"MARQUEZ_TIMEOUT", "-1"}},
       nullptr,
       "invalid MARQUEZ_TIMEOUT \"-1\": want a number of seconds greater than 0 and at most "
       "86400"},
      {{{"MARQUEZ_API_KEY", "a\tb"}},
       nullptr,
       "invalid MARQUEZ_API_KEY: it holds a control character"},
      {{}, "tags: {job: x}", "invalid setting in openlineage.yml: tags.job: want a list"},
      {{},
       "tags: {run: [env=prod]}",
       "invalid setting in openlineage.yml: tags.run: want a mapping of key, value and source"},
      {{},
       "tags: {job: [{key: env}]}",
       "invalid setting in openlineage.yml: tags.job: a tag needs a key and a value"},
      {{},
       "registration: later",
       "invalid setting in openlineage.yml: registration: unknown kind \"later\": want static or "
       "run"},
      {{{"MARQUEZ_RETRIES", "11"}},
       nullptr,
       "invalid MARQUEZ_RETRIES \"11\": want a whole number from 0 to 10"},
      {{{"MARQUEZ_RETRIES", "-1"}},
       nullptr,
       "invalid MARQUEZ_RETRIES \"-1\": want a whole number from 0 to 10"},
      {{{"LINTRACE_TEST_RETRY_BASE_MS", "501"}},
       nullptr,
       "invalid LINTRACE_TEST_RETRY_BASE_MS \"501\": want a whole number from 0 to 500"},
      {{},
       "transport: {retry: {total: many}}",
       "invalid setting in openlineage.yml: transport.retry.total: want a whole number from 0 "
       "to 10"},
      {{},
       "transport: {retry: 3}",
       "invalid setting in openlineage.yml: transport.retry: want a mapping"},
      {{}, "outbox: {path: [a]}", "invalid setting in openlineage.yml: outbox.path: want a text"},
  };
  for (const Case& c : cases) {
    Files files;
    if (c.file) files["openlineage.yml"] = c.file;
    auto got = ResolveWith(c.vars, files);
    // `want` stands in for a description of the row, as the table has no separate field for one.
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().text(), c.want);
    // Searches the message itself for the marker used as the secret. This still catches a leak if
    // someone pastes a new message, secret included, into `want`.
    EXPECT_EQ(got.error().text().find("hush"), std::string::npos) << got.error().text();
  }
}

TEST(ResolveTest, TagsAndStaticRegistration) {
  // The mixed case of "Static" is on purpose, as the kind is compared in lower case. The second
  // tag has an empty value, which is allowed, whereas a tag with no value at all is refused in
  // RefusedValues.
  auto c = ResolveWith({}, {{"openlineage.yml",
                             "registration: Static\n"
                             "tags:\n"
                             "  job:\n"
                             "    - {key: team, value: data, source: CONFIG}\n"
                             "    - {key: tier, value: ''}\n"
                             "  run: [{key: adhoc, value: 'true'}]\n"}});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(c->static_registration);
  ASSERT_EQ(c->job_tags.size(), 2u);
  // Joins the three fields so that one comparison covers them and a failure prints the whole tag.
  EXPECT_EQ(c->job_tags[0].key + "=" + c->job_tags[0].value + ":" + c->job_tags[0].source,
            "team=data:CONFIG");
  EXPECT_EQ(c->job_tags[1].value, "");
  ASSERT_EQ(c->run_tags.size(), 1u);
  EXPECT_EQ(c->run_tags[0].value, "true");
  // Without the key, registration stays off, so static registration has to be asked for.
  EXPECT_FALSE(ResolveWith({})->static_registration);
}

TEST(ResolveTest, AnUnreadableFileIsAnError) {
  // Fails for whatever path it is asked. The expected text names openlineage.yml, the first
  // candidate when no file is named by a variable, which shows that the search ends at an error
  // and does not go on as it does for a missing file.
  FileReader broken = [](const std::string&) -> Result<std::optional<std::string>> {
    return std::unexpected(Error("Permission denied"));
  };
  auto got = Resolve(Environment(), broken);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot read openlineage.yml: Permission denied");
}

// A few nested aliases stand for billions of nodes; NUL would cut a value
// short where it goes on as a C string. Each is refused with where it is.
TEST(YamlTest, ExpansionAndNulAreRefused) {
  // The first level holds ten texts, and each level after it names the one before ten times. The
  // text stays a few hundred bytes long, but level j would expand to 10^10 texts, so a limit on
  // the size of the input alone would not stop it.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    const char below = static_cast<char>(level - 1);
    laughs += std::string(1, level) + ": &" + level + " [";
    // Writes ten aliases to the level below, with a comma before all but the first: for level b,
    // "*a, *a, ... *a".
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + below;
    laughs += "]\n";
  }
  // Few nodes but much text, to reach the other half of the limit. 600 KiB written once and named
  // eight times makes 9 * 600 = 5400 KiB, more than the 4096 KiB allowed, though the document
  // itself is far smaller.
  const std::string long_text = "t: &t " + std::string(600 * 1024, 'v') + "\n";
  struct Case {
    std::string what;
    std::string text;
    std::string want;  // empty: accepted
  };
  // A NUL written as an escape is reported at the start of its text, the opening quote in column
  // 8; a raw one at the byte itself, column 13, just after "namespace: a". The raw case gives its
  // length, 20, because a string built from the literal alone would end at the NUL and the parser
  // would not see it. The small alias case makes sure that ordinary use of aliases still passes.
  const Case cases[] = {
      {"ten levels of ten aliases", laughs,
       "more than 65536 nodes or 4 MiB of text, its aliases expanded"},
      {"a long text named eight times", long_text + "u: [*t, *t, *t, *t, *t, *t, *t, *t]\n",
       "more than 65536 nodes or 4 MiB of text, its aliases expanded"},
      {"a few aliases as settings use them", "k: &k {acks: all}\ntransport: {config: *k}\n", ""},
      {"an escaped NUL in a value", "transport:\n  url: \"http://a\\0b\"\n",
       "line 2, column 8: a NUL byte"},
      {"an escaped NUL in a key", "\"x\\0\": 1\n", "line 1, column 1: a NUL byte"},
      {"a raw NUL byte in a value", std::string("ns: x\nnamespace: a\0b\n", 20),
       "line 2, column 13: a NUL byte"},
  };
  for (const Case& c : cases) {
    // "f" is the source name given to the nodes. It does not show in the errors compared here: the
    // caller, FindFile, puts the path in front.
    auto got = ParseYaml(c.text, "f");
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().text(), c.want) << c.what;
    }
  }
}

// Only a regular file is read: a FIFO under the name held every command
// until something wrote into it.
TEST(ReadSystemFileTest, OnlyRegularFilesUpToTheCap) {
  // A writable array, because mkdtemp puts the unique name in place of the X characters.
  char pattern[] = "/tmp/lintrace-config-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Opened in binary mode and written by size, so that the file holds exactly the bytes of `text`.
  auto write = [](const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  write(dir + "/plain.yml", "namespace: n\n");
  // One byte more than 1 MiB, the smallest size that is refused.
  write(dir + "/large.yml", std::string((1 << 20) + 1, '#'));
  // Nothing has this FIFO open for writing, so a plain blocking open of it would wait and the test
  // would hang instead of failing.
  ASSERT_EQ(mkfifo((dir + "/fifo.yml").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/dir.yml").c_str(), 0700), 0);
  struct Case {
    std::string name;
    std::string want;  // "=" + text, "none", or the error
  };
  const Case cases[] = {
      {"plain.yml", "=namespace: n\n"},   {"missing.yml", "none"},
      {"fifo.yml", "not a regular file"}, {"dir.yml", "Is a directory"},
      {"large.yml", "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    auto got = ReadSystemFile(dir + "/" + c.name);
    // Folds the three outcomes into one text. The "=" in front of the content keeps a file that
    // says "none" apart from a missing one.
    std::string shown = !got ? got.error().text() : *got ? "=" + **got : "none";
    EXPECT_EQ(shown, c.want) << c.name;
  }
  // The files go first, as rmdir removes a directory only when it is empty.
  for (const char* name : {"plain.yml", "large.yml", "fifo.yml"}) {
    std::remove((dir + "/" + name).c_str());
  }
  rmdir((dir + "/dir.yml").c_str());
  rmdir(dir.c_str());
}

TEST(VariableTest, JSONOnlyWhenTheWholeValueIsJSON) {
  struct Case {
    const char* value;
    Node::Kind kind;
    const char* text;
  };
  // JSON numbers and booleans come out as text, the same kind a plain word gives, so the readers
  // need not tell them apart: "12" stays "12" and "1.5e2" becomes "150". Input that is JSON in
  // part, such as an object with words after it, is kept whole as text and is no error.
  const Case cases[] = {
      {"kafka", Node::Kind::kText, "kafka"},
      {"\"quoted\"", Node::Kind::kText, "quoted"},
      {"12", Node::Kind::kText, "12"},
      {"1.5e2", Node::Kind::kText, "150"},
      {"0123", Node::Kind::kText, "0123"},  // not a JSON number: kept as written
      {"true", Node::Kind::kText, "true"},
      {"null", Node::Kind::kNull, ""},
      {"{\"a\": 1}", Node::Kind::kMap, ""},
      {" [1, 2] ", Node::Kind::kList, ""},
      {"{\"a\": 1} trailing", Node::Kind::kText, "{\"a\": 1} trailing"},
      {"{broken", Node::Kind::kText, "{broken"},
  };
  for (const Case& c : cases) {
    Node n = ParseVariable(c.value, "V");
    EXPECT_EQ(n.kind, c.kind) << c.value;
    EXPECT_EQ(n.text, c.text) << c.value;
  }
}

}  // namespace
}  // namespace lintrace::config
