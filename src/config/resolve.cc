// The resolver: each source read into a tree, the trees laid over each
// other weakest first, the result read into the Configuration, and the
// MARQUEZ_* and LINTRACE_* variables on top.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/text.h"
#include "config/config.h"
#include "config/tree.h"

namespace lintrace::config {
namespace {

// 1048576 bytes. A file of exactly this size is still read; ReadSystemFile refuses from one byte
// more.
constexpr std::size_t kMaxFileSize = 1 << 20;
// Ends in two underscores, which keeps names such as OPENLINEAGE_URL out of the nested layer. It
// is compared without regard to case.
constexpr std::string_view kNestedPrefix = "OPENLINEAGE__";

// `source` is the name of the variable. It stays with the node through the overlays, so that
// Invalid can say where a bad value came from.
Node Text(std::string value, std::string source) {
  Node n;
  n.kind = Node::Kind::kText;
  n.text = std::move(value);
  n.source = std::move(source);
  return n;
}

// Has no source. That is enough for the root of a layer, since errors are raised for the nodes
// below it.
Node Map() {
  Node n;
  n.kind = Node::Kind::kMap;
  return n;
}

// `leaf` under the keys of `path`, as nested mappings.
Node Nest(const std::vector<std::string>& path, Node leaf) {
  // Works from the innermost key outwards. For {"transport", "url"} the leaf is wrapped as {url:
  // leaf} first and then as {transport: {url: leaf}}. An empty path gives the leaf back unchanged.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    Node outer = Map();
    // Copied before the leaf is moved from on the next line. The wrapping mappings carry the
    // source too, so a complaint about a whole section can name the variable as well.
    outer.source = leaf.source;
    outer.members.emplace_back(*it, std::move(leaf));
    leaf = std::move(outer);
  }
  return leaf;
}

// OPENLINEAGE_URL, _ENDPOINT, _API_KEY, _NAMESPACE as the keys they set.
Node PlainVariables(const Environment& env) {
  Node layer = Map();
  struct Plain {
    std::string_view name;
    std::vector<std::string> path;
  };
  const Plain plain[] = {
      {"OPENLINEAGE_URL", {"transport", "url"}},
      {"OPENLINEAGE_ENDPOINT", {"transport", "endpoint"}},
      {"OPENLINEAGE_API_KEY", {"transport", "auth", "apiKey"}},
      {"OPENLINEAGE_NAMESPACE", {"namespace"}},
  };
  for (const auto& [name, path] : plain) {
    const std::string_view value = env.Get(name);
    // A variable set to nothing counts as not set; otherwise an empty export would hide a value
    // from a weaker source.
    if (value.empty()) continue;
    // Laid over rather than appended, because several of these keys share the section "transport"
    // and have to meet in one mapping.
    Overlay(layer, Nest(path, Text(std::string(value), std::string(name))));
  }
  return layer;
}

// OPENLINEAGE__A__B=value as {a: {b: value}}, in the order of the names, so
// that OPENLINEAGE__TRANSPORT__TYPE lands on OPENLINEAGE__TRANSPORT='{...}'.
Node NestedVariables(const Environment& env) {
  Node layer = Map();
  for (const auto& [name, value] : env.vars()) {
    // A name that is just the prefix has no key after it and is passed over, as is an empty value.
    if (value.empty() || name.size() <= kNestedPrefix.size() ||
        ascii::ToLower(std::string_view(name).substr(0, kNestedPrefix.size())) !=
            ascii::ToLower(kNestedPrefix)) {
      continue;
    }
    std::vector<std::string> path;
    std::string_view rest = std::string_view(name).substr(kNestedPrefix.size());
    bool empty_key = false;
    // Splits at double underscores; single ones belong to the key. "TRANSPORT__LOG_FILE_PATH" is
    // cut at 9, giving "transport", then 11 characters are dropped and the rest gives
    // "log_file_path".
    while (true) {
      const std::size_t cut = rest.find("__");
      const std::string_view key = rest.substr(0, cut);
      if (key.empty()) empty_key = true;
      path.push_back(ascii::ToLower(key));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 2);
    }
    // Two separators in a row, or one at the end, leave a key with no name: "A____B" would give
    // "a", "" and "b". Such a variable is passed over without an error.
    if (empty_key) continue;
    Overlay(layer, Nest(path, ParseVariable(value, name)));
  }
  return layer;
}

// Builds "invalid setting in SOURCE: KEY: PROBLEM". The value is not part of it; a caller that
// wants to show one quotes it into `problem`, which the callers for keys and header values must
// not do.
Error Invalid(const Node& node, std::string_view key, std::string_view problem) {
  return Error("invalid setting in " + node.source + ": " + std::string(key) + ": " +
               std::string(problem));
}

// The member `key` of `map` when it is a text: nullptr when absent or null
// (or, with `skip_empty`, empty), an error when of another kind.
Result<const Node*> TextAt(const Node& map, std::string_view key, std::string_view path,
                           bool skip_empty = true) {
  // The result is the pointer from Find and not a copy, so the tree has to outlive it. Resolve
  // keeps the merged tree alive until Interpret is done.
  const Node* n = map.Find(key);
  if (n == nullptr || n->kind == Node::Kind::kNull) return nullptr;
  if (n->kind != Node::Kind::kText) return std::unexpected(Invalid(*n, path, "want a text"));
  // By default an empty text counts as absent, and the field keeps its default. ReadHttp relies on
  // this when it looks at the first character of the endpoint.
  if (skip_empty && n->text.empty()) return nullptr;
  return n;
}

// The counterpart of TextAt for sections. A section written with nothing under it is null in YAML
// and counts as absent; an empty mapping is returned as it is.
Result<const Node*> MapAt(const Node& map, std::string_view key, std::string_view path) {
  const Node* n = map.Find(key);
  if (n == nullptr || n->kind == Node::Kind::kNull) return nullptr;
  if (n->kind != Node::Kind::kMap) return std::unexpected(Invalid(*n, path, "want a mapping"));
  return n;
}

// Evaluates `expr` once, returns its error from the enclosing function, and otherwise declares
// `var` as the node, which may still be nullptr. It expands to several statements and two names,
// so it needs a block of its own, a fresh `var` in that block, and a function whose return type
// can be made from std::unexpected.
#define LT_TRY(var, expr)                                                     \
  auto var##_result = (expr);                                                 \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  const Node* var = *var##_result

// `at` is the dotted path of the enclosing section, such as "transport" or
// "transport.transports[0]". This lets the same readers serve the top transport and the members of
// a composite.
std::string Key(std::string_view at, std::string_view key) {
  return std::string(at) + "." + std::string(key);
}

// A missing type is accepted and the key read all the same; a type that is given has to be
// api_key. The type may be shown in the error, the key may not.
Status ReadAuth(const Node& transport, std::string_view at, HttpSettings& http) {
  LT_TRY(auth, MapAt(transport, "auth", Key(at, "auth")));
  if (auth == nullptr) return {};
  LT_TRY(type, TextAt(*auth, "type", Key(at, "auth.type")));
  if (type != nullptr && ascii::ToLower(type->text) != "api_key") {
    return std::unexpected(Invalid(*type, Key(at, "auth.type"),
                                   "unknown type " + Quote(type->text) + ": want api_key"));
  }
  LT_TRY(key, TextAt(*auth, "apiKey", Key(at, "auth.apiKey")));
  // "apiKey" comes first, "api_key" is tried when the first is absent, null or empty. Errors name
  // the first spelling for both.
  if (key == nullptr) {
    auto other = TextAt(*auth, "api_key", Key(at, "auth.apiKey"));
    if (!other) return std::unexpected(std::move(other.error()));
    key = *other;
  }
  if (key == nullptr) return {};
  // The key may come from a quoted YAML text with escapes in it, so "hush\nX: y" holds a real line
  // break by now. It is refused without being shown.
  if (!HeaderSafe(key->text)) {
    return std::unexpected(Invalid(*key, Key(at, "auth.apiKey"), "it holds a control character"));
  }
  http.api_key = key->text;
  return {};
}

// Writes the fields whose keys are present and leaves the others alone, so whatever the caller put
// into `http` beforehand acts as the default. That is how both the built-in values and a member's
// cleared URL survive.
Status ReadHttp(const Node& transport, std::string_view at, HttpSettings& http) {
  LT_TRY(url, TextAt(transport, "url", Key(at, "url")));
  if (url != nullptr) http.url = url->text;
  LT_TRY(endpoint, TextAt(transport, "endpoint", Key(at, "endpoint")));
  if (endpoint != nullptr) {
    // The path has to begin with a slash: "f/events" becomes "/f/events", "/n/events" is kept. The
    // text is not empty here, as TextAt gives nullptr for an empty one.
    http.event_path = endpoint->text.front() == '/' ? endpoint->text : "/" + endpoint->text;
  }
  LT_TRY(timeout, TextAt(transport, "timeout", Key(at, "timeout")));
  if (timeout != nullptr) {
    auto limit = ParseSeconds(timeout->text);
    if (!limit) {
      return std::unexpected(Invalid(*timeout, Key(at, "timeout"),
                                     "want a number of seconds greater than 0 and at most 86400"));
    }
    http.timeout = *limit;
  }
  if (auto auth = ReadAuth(transport, at, http); !auth) return auth;
  LT_TRY(compression, TextAt(transport, "compression", Key(at, "compression")));
  if (compression != nullptr) {
    const std::string kind = ascii::ToLower(compression->text);
    if (kind != "gzip" && kind != "none") {
      return std::unexpected(
          Invalid(*compression, Key(at, "compression"),
                  "unknown compression " + Quote(compression->text) + ": want gzip or none"));
    }
    // "none" is a real choice and not the same as leaving the key out: it turns compression off
    // even if the caller's default had it on.
    http.gzip = kind == "gzip";
  }
  LT_TRY(headers, MapAt(transport, "custom_headers", Key(at, "custom_headers")));
  if (headers != nullptr) {
    for (const auto& [name, value] : headers->members) {
      // A null value drops the header, while an empty text keeps it with an empty value.
      if (value.kind == Node::Kind::kNull) continue;
      if (value.kind != Node::Kind::kText) {
        return std::unexpected(Invalid(value, Key(at, "custom_headers.") + name, "want a text"));
      }
      // A header line is "name: value"; a line break would start another
      // header, and a colon or a blank inside the name would change it.
      const bool name_ok =
          !name.empty() && HeaderSafe(name) && name.find_first_of(": \t") == std::string::npos;
      // The error quotes the name but not the value, since a custom header may well carry a token.
      if (!name_ok || !HeaderSafe(value.text)) {
        return std::unexpected(Invalid(value, Key(at, "custom_headers"),
                                       "header " + Quote(name) +
                                           ": a line break or a control character in its name "
                                           "or value, or a colon or a blank in its name"));
      }
      http.headers.push_back({name, value.text});
    }
  }
  return {};
}

// Reads the topic, the key and the client properties. Property names are not checked here, so a
// misspelt one gets through this step.
Status ReadKafka(const Node& transport, std::string_view at, KafkaSettings& kafka) {
  LT_TRY(topic, TextAt(transport, "topic", Key(at, "topic")));
  if (topic != nullptr) kafka.topic = topic->text;
  LT_TRY(key, TextAt(transport, "messageKey", Key(at, "messageKey")));
  if (key != nullptr) kafka.message_key = key->text;
  LT_TRY(properties, MapAt(transport, "config", Key(at, "config")));
  if (properties != nullptr) {
    for (const auto& [name, value] : properties->members) {
      if (value.kind == Node::Kind::kNull) continue;
      // Numbers and booleans have become texts by now, so this refuses lists and mappings, such as
      // `acks: [all]`, and names the property in the path.
      if (value.kind != Node::Kind::kText) {
        return std::unexpected(Invalid(value, Key(at, "config.") + name, "want a text"));
      }
      kafka.properties.emplace_back(name, value.text);
    }
  }
  return {};
}

Status ReadFile(const Node& transport, std::string_view at, FileSettings& file) {
  LT_TRY(path, TextAt(transport, "log_file_path", Key(at, "log_file_path")));
  if (path != nullptr) file.path = path->text;
  LT_TRY(append, TextAt(transport, "append", Key(at, "append")));
  if (append != nullptr) {
    // Compared in lower case, so True and TRUE count as well; other words are refused rather than
    // taken as false.
    const std::string flag = ascii::ToLower(append->text);
    if (flag != "true" && flag != "false") {
      return std::unexpected(Invalid(*append, Key(at, "append"), "want true or false"));
    }
    file.append = flag == "true";
  }
  return {};
}

// tags.job or tags.run: a list of {key, value, source} mappings.
Status ReadTags(const Node& tags, std::string_view which, std::vector<TagSetting>& into) {
  const std::string path = "tags." + std::string(which);
  const Node* list = tags.Find(which);
  if (list == nullptr || list->kind == Node::Kind::kNull) return {};
  // Errors about a tag use the path of the whole list, "tags.job", without an index.
  if (list->kind != Node::Kind::kList) return std::unexpected(Invalid(*list, path, "want a list"));
  for (const Node& item : list->items) {
    if (item.kind != Node::Kind::kMap) {
      return std::unexpected(Invalid(item, path, "want a mapping of key, value and source"));
    }
    LT_TRY(key, TextAt(item, "key", path + ".key"));
    // The last argument lets an empty value through: `value: ''` is a tag with an empty value,
    // while a missing or null one is refused below.
    LT_TRY(value, TextAt(item, "value", path + ".value", false));
    LT_TRY(source, TextAt(item, "source", path + ".source"));
    if (key == nullptr || value == nullptr) {
      return std::unexpected(Invalid(item, path, "a tag needs a key and a value"));
    }
    // The strings are copied out of the tree, which does not outlive Resolve. A tag without a
    // source gets an empty one.
    into.push_back({key->text, value->text, source == nullptr ? "" : source->text});
  }
  return {};
}

// Digits only, at most `max`.
std::optional<int> Count(std::string_view text, int max) {
  // At most six digits, so the largest number is 999999 and stoi cannot overflow or throw. Signs,
  // blanks and points are refused, which covers negative numbers: "-1" fails on its first
  // character. Leading zeros count as digits, so "000007" is 7 and "0000007" is refused.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  const int n = std::stoi(std::string(text));
  if (n > max) return std::nullopt;
  return n;
}

// Used for both the file and MARQUEZ_RETRIES. The bound is spelled out here and enforced through
// RetryPolicy::kMaxRetries, so the two have to change together.
constexpr char kRetriesWanted[] = "want a whole number from 0 to 10";

// transport.retry.total, as other producers' files give their retries, and
// outbox.path.
Status ReadDelivery(const Node& root, const Node* transport, DeliverySettings& delivery) {
  // The outbox sits at the root and not under the transport, so it is read before the function
  // gives up on a null `transport`.
  LT_TRY(outbox, MapAt(root, "outbox", "outbox"));
  if (outbox != nullptr) {
    LT_TRY(path, TextAt(*outbox, "path", "outbox.path"));
    if (path != nullptr) delivery.outbox = path->text;
    LT_TRY(parallel, TextAt(*outbox, "parallel", "outbox.parallel"));
    if (parallel != nullptr) {
      auto n = Count(parallel->text, 64);
      // Count has no lower bound of its own and accepts 0, so that is ruled out here.
      if (!n || *n < 1) {
        return std::unexpected(
            Invalid(*parallel, "outbox.parallel", "want a whole number from 1 to 64"));
      }
      delivery.parallel = *n;
    }
  }
  if (transport == nullptr) return {};
  LT_TRY(retry, MapAt(*transport, "retry", "transport.retry"));
  if (retry == nullptr) return {};
  LT_TRY(total, TextAt(*retry, "total", "transport.retry.total"));
  if (total == nullptr) return {};
  // 0 is a valid answer and means no retries; a missing total leaves the default untouched.
  auto n = Count(total->text, RetryPolicy::kMaxRetries);
  if (!n) return std::unexpected(Invalid(*total, "transport.retry.total", kRetriesWanted));
  delivery.retries = *n;
  return {};
}

// Two lists for the messages: a member may not be a composite, so its error must not offer that
// word. They have to keep step with the names in ReadType.
constexpr char kTypes[] = "http, kafka, file or console";
constexpr char kTopTypes[] = "http, kafka, file, console or composite";

// With `composite_allowed` false, "composite" falls through to the error like an unknown word.
// That keeps composites one level deep, and ReadMember from having to call ReadComposite.
Result<TransportType> ReadType(const Node& type, std::string_view at, bool composite_allowed) {
  const std::string name = ascii::ToLower(type.text);
  if (name == "http") return TransportType::kHttp;
  if (name == "kafka") return TransportType::kKafka;
  if (name == "file") return TransportType::kFile;
  if (name == "console") return TransportType::kConsole;
  if (name == "composite" && composite_allowed) return TransportType::kComposite;
  return std::unexpected(Invalid(type, Key(at, "type"),
                                 "unknown transport " + Quote(type.text) + ": want " +
                                     (composite_allowed ? kTopTypes : kTypes)));
}

// Absent, null and empty give `fallback`; a word other than true or false is an error.
Result<bool> Flag(const Node& map, std::string_view key, std::string_view at, bool fallback) {
  auto n = TextAt(map, key, Key(at, key));
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n == nullptr) return fallback;
  const std::string flag = ascii::ToLower((*n)->text);
  if (flag != "true" && flag != "false") {
    return std::unexpected(Invalid(**n, Key(at, key), "want true or false"));
  }
  return flag == "true";
}

// A member's name becomes a folder of the outbox: a plain word.
bool NameSafe(std::string_view name) {
  // The slash is not among the allowed characters and a leading dot is refused, so a name cannot
  // be ".." or lead out of its folder: "../up" fails on both counts, "a.b" passes. Names run from
  // 1 to 64 characters.
  return !name.empty() && name.size() <= 64 && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](char ch) {
           return ascii::IsAlnum(ch) || ch == '-' || ch == '_' || ch == '.';
         });
}

// `name` is the key for a member of a mapping and empty for a member of a list. Unlike the top
// transport, a member has to give its type.
Status ReadMember(const Node& node, std::string name, std::string_view at, MemberTransport& m) {
  if (node.kind != Node::Kind::kMap) return std::unexpected(Invalid(node, at, "want a mapping"));
  auto type = TextAt(node, "type", Key(at, "type"));
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type == nullptr) {
    return std::unexpected(Invalid(node, Key(at, "type"), std::string("want ") + kTypes));
  }
  auto kind = ReadType(**type, at, false);
  if (!kind) return std::unexpected(std::move(kind.error()));
  m.type = *kind;
  // Looks for a "name" setting just when no name was handed in, so the key of a mapping wins. A
  // name that is still empty afterwards is left for ReadComposite to fill.
  if (name.empty()) {
    auto own = TextAt(node, "name", Key(at, "name"));
    if (!own) return std::unexpected(std::move(own.error()));
    if (*own != nullptr) name = (*own)->text;
  }
  if (!name.empty() && !NameSafe(name)) {
    return std::unexpected(Invalid(
        node, at, "name " + Quote(name) + ": want letters, digits, '-', '_' or '.', not first"));
  }
  m.name = std::move(name);
  // Takes away the default URL, so that an empty one after ReadHttp means that the member names no
  // server. ReadComposite looks for that when it picks the server for reads.
  m.http.url.clear();
  if (auto http = ReadHttp(node, at, m.http); !http) return http;
  // The duration alone cannot tell a default from a member that asks for the same length of time,
  // so it is noted whether the key was there. Resolve reads this when it hands down the command's
  // timeout.
  m.own_timeout = node.Find("timeout") != nullptr;
  if (auto kafka = ReadKafka(node, at, m.kafka); !kafka) return kafka;
  return ReadFile(node, at, m.file);
}

Status ReadComposite(const Node& transport, Configuration& c) {
  CompositeSettings& composite = c.composite;
  // Both flags are true unless the file says otherwise.
  auto on_failure = Flag(transport, "continue_on_failure", "transport", true);
  if (!on_failure) return std::unexpected(std::move(on_failure.error()));
  composite.continue_on_failure = *on_failure;
  auto on_success = Flag(transport, "continue_on_success", "transport", true);
  if (!on_success) return std::unexpected(std::move(on_success.error()));
  composite.continue_on_success = *on_success;
  const Node* members = transport.Find("transports");
  if (members != nullptr && members->kind == Node::Kind::kList) {
    for (std::size_t i = 0; i < members->items.size(); ++i) {
      MemberTransport m;
      const std::string at = "transport.transports[" + std::to_string(i) + "]";
      // An empty name tells ReadMember to look for one inside the node. Order matters: members
      // keep the order of the list, and the naming below depends on it.
      if (auto read = ReadMember(members->items[i], "", at, m); !read) return read;
      composite.members.push_back(std::move(m));
    }
  } else if (members != nullptr && members->kind == Node::Kind::kMap) {
    for (const auto& [name, node] : members->members) {
      // A null entry removes the member, so that a stronger source can switch off one that a
      // weaker source defined.
      if (node.kind == Node::Kind::kNull) continue;
      MemberTransport m;
      if (auto read = ReadMember(node, name, "transport.transports." + name, m); !read) {
        return read;
      }
      composite.members.push_back(std::move(m));
    }
  }
  // Catches a missing key, a value that is neither list nor mapping, an empty list, and a mapping
  // whose entries are all null. When the key is missing the transport itself supplies the source
  // for the message.
  if (composite.members.empty()) {
    const Node& where = members != nullptr ? *members : transport;
    return std::unexpected(
        Invalid(where, "transport.transports", "want a list or a mapping of transports"));
  }
  // Unnamed members are named by their type, numbered from the second on.
  for (std::size_t i = 0; i < composite.members.size(); ++i) {
    MemberTransport& m = composite.members[i];
    if (!m.name.empty()) continue;
    static constexpr const char* kNames[] = {"http", "kafka", "file", "console"};
    // The array is indexed by the enum value, so its order has to match TransportType. A composite
    // would fall outside it, but ReadMember does not let one in.
    const std::string base = kNames[static_cast<int>(m.type)];
    std::string name = base;
    // Looks through the whole list, later members included, so a name written in the file wins
    // over a made-up one. For http, file, http the names become "http", "file" and "http-2"; if
    // the last were named "http" in the file, the first would become "http-2".
    for (int n = 2; std::any_of(composite.members.begin(), composite.members.end(),
                                [&](const MemberTransport& o) { return o.name == name; });
         ++n) {
      name = base + "-" + std::to_string(n);
    }
    m.name = std::move(name);
  }
  for (std::size_t i = 0; i < composite.members.size(); ++i) {
    // Made-up names have just been chosen to differ, so a clash here comes from names given in the
    // file. Two members with one name would share a folder of the outbox.
    for (std::size_t j = 0; j < i; ++j) {
      if (composite.members[i].name == composite.members[j].name) {
        return std::unexpected(Invalid(*members, "transport.transports",
                                       "two members named " + Quote(composite.members[i].name)));
      }
    }
  }
  // Reads go to the first member's server that names one, unless the
  // transport names its own.
  if (transport.Find("url") == nullptr) {
    // Runs after the top transport's own HTTP settings were read, and replaces the default URL
    // they left. Members of other types are passed over. MARQUEZ_URL can still override the
    // result, as Resolve applies it later.
    for (const MemberTransport& m : composite.members) {
      if (m.type == TransportType::kHttp && !m.http.url.empty()) {
        c.http.url = m.http.url;
        break;
      }
    }
  }
  return {};
}

// Fills `c` from the merged tree and returns at the first bad value. `c` may then be half filled;
// Resolve drops it and returns the error.
Status Interpret(const Node& root, Configuration& c) {
  LT_TRY(ns, TextAt(root, "namespace", "namespace"));
  if (ns != nullptr) c.ns = ns->text;
  LT_TRY(tags, MapAt(root, "tags", "tags"));
  if (tags != nullptr) {
    if (auto job = ReadTags(*tags, "job", c.job_tags); !job) return job;
    if (auto run = ReadTags(*tags, "run", c.run_tags); !run) return run;
  }
  LT_TRY(registration, TextAt(root, "registration", "registration"));
  if (registration != nullptr) {
    const std::string kind = ascii::ToLower(registration->text);
    if (kind != "static" && kind != "run") {
      return std::unexpected(
          Invalid(*registration, "registration",
                  "unknown kind " + Quote(registration->text) + ": want static or run"));
    }
    c.static_registration = kind == "static";
  }
  LT_TRY(transport, MapAt(root, "transport", "transport"));
  // Called even when there is no transport, as the outbox settings do not depend on one.
  if (auto delivery = ReadDelivery(root, transport, c.delivery); !delivery) return delivery;
  if (transport == nullptr) return {};
  LT_TRY(type, TextAt(*transport, "type", "transport.type"));
  if (type != nullptr) {
    auto kind = ReadType(*type, "transport", true);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Without a type the one already in `c` stays, HTTP by default, and so does its source.
    c.type = *kind;
    c.type_source = type->source;
  }
  // Has to come before ReadComposite, which may replace the URL set here. The HTTP, Kafka and file
  // settings are read whatever the type is, so a bad `append` is an error even for an HTTP
  // transport.
  if (auto http = ReadHttp(*transport, "transport", c.http); !http) return http;
  if (c.type == TransportType::kComposite) {
    if (auto composite = ReadComposite(*transport, c); !composite) return composite;
  }
  if (auto kafka = ReadKafka(*transport, "transport", c.kafka); !kafka) return kafka;
  return ReadFile(*transport, "transport", c.file);
}

#undef LT_TRY

// The first configuration file that exists, as a tree; an empty mapping
// when there is none.
Result<Node> FindFile(const Environment& env, const FileReader& read) {
  std::vector<std::string> candidates;
  // A named file that does not exist is no error: the search goes on with the usual places.
  if (const auto named = env.Get("OPENLINEAGE_CONFIG"); !named.empty()) {
    candidates.emplace_back(named);
  }
  candidates.emplace_back("openlineage.yml");
  if (const auto home = env.Get("HOME"); !home.empty()) {
    candidates.push_back(std::string(home) + "/.openlineage/openlineage.yml");
  }
  for (const std::string& path : candidates) {
    auto text = read(path);
    // Two kinds of failure are told apart: an error from the reader ends the search, while an
    // empty optional moves on to the next path. An unreadable file therefore does not quietly give
    // way to a weaker one.
    if (!text) return std::unexpected(Error::Wrap("cannot read " + path, std::move(text.error())));
    if (!*text) continue;
    auto tree = ParseYaml(**text, path);
    if (!tree) return std::unexpected(Error::Wrap("cannot read " + path, std::move(tree.error())));
    return tree;
  }
  return Map();
}

}  // namespace

bool IsDisabled(const Environment& env) {
  // Of the possible words "true" counts, in any case; "1" and "yes" do not.
  return ascii::ToLower(env.Get("OPENLINEAGE_DISABLED")) == "true";
}

bool HeaderSafe(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
  // there and so be taken for control characters. A tab is refused too, and an empty text passes.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Reads plain decimal seconds without floating point, so "7.5" is exactly 7500 ms. Signs,
// exponents, blanks and a point without digits on both sides are refused: "5." and ".5" give
// nothing.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), ascii::IsDigit);
  };
  if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) return std::nullopt;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // 86400 has five digits, so a longer number is out of range anyway. The check comes after the
  // leading zeros are dropped, and it keeps the sum below from overflowing.
  if (whole.size() > 5) return std::nullopt;
  std::int64_t ms = 0;
  for (char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  // Worth of the next fraction digit in milliseconds: 100, 10, 1, then 0. For "2.25" that adds 200
  // and 50 to 2000.
  std::int64_t scale = 100;
  bool rest = false;  // a nonzero digit below a millisecond
  for (char c : fraction) {
    if (scale > 0) {
      ms += (c - '0') * scale;
      scale /= 10;
    } else if (c != '0') {
      rest = true;
    }
  }
  // Rounds up, so that a tiny timeout does not turn into zero: "0.0001" gives 1 ms and "1.0005"
  // gives 1001.
  if (rest) ++ms;
  // Checked after the rounding: "86400" passes, "86400.0001" has become 86400001 and does not.
  // Zero is refused in any spelling.
  if (ms <= 0 || ms > std::int64_t{86400} * 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

Result<std::optional<std::string>> ReadSystemFile(const std::string& path) {
  // Opened without waiting, so that a FIFO or a device under the file's
  // name cannot hold the command; only a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file, or a path that runs through something that is not a directory, is an
    // ordinary answer: an empty optional. Other failures, such as missing permission, are errors.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return std::unexpected(Error(std::strerror(errno)));
  }
  struct stat st {};
  // Asks about the open descriptor and not the path, so the file that is checked is the one read
  // below, even if the name is given to another file in between.
  if (fstat(fd, &st) != 0) {
    // close may change errno, so the reason is kept first.
    const int saved = errno;
    close(fd);
    return std::unexpected(Error(std::strerror(saved)));
  }
  std::optional<Error> refused;
  if (S_ISDIR(st.st_mode)) {
    refused = Error(std::strerror(EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    refused = Error("not a regular file");
  } else if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) {
    refused = Error("larger than 1 MiB");
  }
  if (refused) {
    close(fd);
    return std::unexpected(std::move(*refused));
  }
  std::string text;
  char buf[8192];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A signal interrupted the read before it got data; this is no failure, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      close(fd);
      return std::unexpected(Error(std::strerror(saved)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked again while reading, because the file may grow after fstat. The text goes past the
    // limit by at most one buffer before it is refused.
    if (text.size() > kMaxFileSize) {
      close(fd);
      return std::unexpected(Error("larger than 1 MiB"));
    }
  }
  close(fd);
  return std::optional<std::string>(std::move(text));
}

// Builds the result in two stages: the layers are merged into one tree and interpreted, then the
// strongest variables are written straight into the Configuration. The file is checked in full
// first, so `timeout: soon` in it is an error even when MARQUEZ_TIMEOUT would replace it.
Result<Configuration> Resolve(const Environment& env, const FileReader& read) {
  Configuration c;
  c.disabled = IsDisabled(env);
  c.trace = env.Get("LINTRACE_TRACE") == "1";

  Node merged = PlainVariables(env);
  Overlay(merged, NestedVariables(env));
  auto file = FindFile(env, read);
  if (!file) return std::unexpected(std::move(file.error()));
  Overlay(merged, std::move(*file));
  if (auto read_ok = Interpret(merged, c); !read_ok) {
    return std::unexpected(std::move(read_ok.error()));
  }

  // From here on an empty variable counts as not set and leaves the value from the tree.
  if (const auto url = env.Get("MARQUEZ_URL"); !url.empty()) c.http.url = url;
  if (const auto ns = env.Get("MARQUEZ_NAMESPACE"); !ns.empty()) c.ns = ns;
  if (const auto key = env.Get("MARQUEZ_API_KEY"); !key.empty()) {
    // No header may carry a control byte; the key itself is never shown.
    if (!HeaderSafe(key)) {
      return std::unexpected(Error("invalid MARQUEZ_API_KEY: it holds a control character"));
    }
    c.http.api_key = key;
  }
  if (const auto timeout = env.Get("MARQUEZ_TIMEOUT"); !timeout.empty()) {
    auto limit = ParseSeconds(timeout);
    if (!limit) {
      return std::unexpected(Error("invalid MARQUEZ_TIMEOUT " + Quote(timeout) +
                                   ": want a number of seconds greater than 0 and at most 86400"));
    }
    c.http.timeout = *limit;
  }
  if (const auto retries = env.Get("MARQUEZ_RETRIES"); !retries.empty()) {
    auto n = Count(retries, RetryPolicy::kMaxRetries);
    if (!n) {
      return std::unexpected(
          Error("invalid MARQUEZ_RETRIES " + Quote(retries) + ": " + kRetriesWanted));
    }
    c.delivery.retries = *n;
  }
  if (const auto base = env.Get("LINTRACE_TEST_RETRY_BASE_MS"); !base.empty()) {
    // 0 is allowed and makes the base delay zero; 500, the default, is the most that can be set.
    auto n = Count(base, 500);
    if (!n) {
      return std::unexpected(Error("invalid LINTRACE_TEST_RETRY_BASE_MS " + Quote(base) +
                                   ": want a whole number from 0 to 500"));
    }
    c.delivery.retry_base = std::chrono::milliseconds(*n);
  }
  if (const auto outbox = env.Get("LINTRACE_OUTBOX"); !outbox.empty()) c.delivery.outbox = outbox;
  // A member's HTTP settings that it does not set are the command's.
  for (MemberTransport& m : c.composite.members) {
    // Has to come after the MARQUEZ_* variables, so that members get the final values. With
    // MARQUEZ_TIMEOUT=7 a member without a timeout gets 7 seconds, and one that sets 2 keeps 2.
    if (m.type != TransportType::kHttp) continue;
    if (!m.own_timeout) m.http.timeout = c.http.timeout;
    if (m.http.api_key.empty()) m.http.api_key = c.http.api_key;
  }
  return c;
}

}  // namespace lintrace::config
