#include "delivery/kafka_transport.h"

#include <dlfcn.h>
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>

#include "base/text.h"
#include "json/json.h"

namespace lintrace::delivery {
namespace {

// The functions of librdkafka that the producer calls, found in the library
// loaded at run time.
struct Api {
  // The types come from the header's declarations, so calls through this table are type-checked
  // like direct ones. decltype does not evaluate its operand, so nothing here needs librdkafka at
  // link time.
  decltype(&rd_kafka_conf_new) conf_new;
  decltype(&rd_kafka_conf_set) conf_set;
  decltype(&rd_kafka_conf_get) conf_get;
  decltype(&rd_kafka_conf_destroy) conf_destroy;
  decltype(&rd_kafka_conf_set_dr_msg_cb) conf_set_dr_msg_cb;
  decltype(&rd_kafka_conf_set_log_cb) conf_set_log_cb;
  decltype(&rd_kafka_conf_set_opaque) conf_set_opaque;
  decltype(&rd_kafka_new) kafka_new;
  decltype(&rd_kafka_destroy) destroy;
  decltype(&rd_kafka_opaque) opaque;
  decltype(&rd_kafka_topic_new) topic_new;
  decltype(&rd_kafka_topic_destroy) topic_destroy;
  decltype(&rd_kafka_produce) produce;
  decltype(&rd_kafka_poll) poll;
  decltype(&rd_kafka_flush) flush;
  decltype(&rd_kafka_purge) purge;
  decltype(&rd_kafka_last_error) last_error;
  decltype(&rd_kafka_err2str) err2str;
  decltype(&rd_kafka_message_broker_id) message_broker_id;
};

constexpr char kLibrary[] = "librdkafka.so.1";

// Loads the library once; nullptr and the loader's reason when it cannot.
const Api* LoadApi(std::string& why) {
  // These statics are written inside call_once and just read afterwards, so later callers need no
  // lock. A failed load is remembered too: it is not tried again, and later calls give the same
  // reason.
  static std::once_flag once;
  static Api api;
  static const Api* loaded = nullptr;
  static std::string reason;
  std::call_once(once, [] {
    // RTLD_NOW resolves the library's own symbols here, so an incomplete one fails at load and not
    // in the middle of a send. The handle is not closed, as api points into the library.
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* text = dlerror();
      reason = text != nullptr ? text : kLibrary;
      return;
    }
    bool all = true;
    // The name must match the slot's type, since the cast accepts any address. Of several missing
    // functions the first is the one reported.
    auto find = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
      if (slot == nullptr && all) {
        all = false;
        reason = std::string(kLibrary) + ": no " + name;
      }
    };
    find(api.conf_new, "rd_kafka_conf_new");
    find(api.conf_set, "rd_kafka_conf_set");
    find(api.conf_get, "rd_kafka_conf_get");
    find(api.conf_destroy, "rd_kafka_conf_destroy");
    find(api.conf_set_dr_msg_cb, "rd_kafka_conf_set_dr_msg_cb");
    find(api.conf_set_log_cb, "rd_kafka_conf_set_log_cb");
    find(api.conf_set_opaque, "rd_kafka_conf_set_opaque");
    find(api.kafka_new, "rd_kafka_new");
    find(api.destroy, "rd_kafka_destroy");
    find(api.opaque, "rd_kafka_opaque");
    find(api.topic_new, "rd_kafka_topic_new");
    find(api.topic_destroy, "rd_kafka_topic_destroy");
    find(api.produce, "rd_kafka_produce");
    find(api.poll, "rd_kafka_poll");
    find(api.flush, "rd_kafka_flush");
    find(api.purge, "rd_kafka_purge");
    find(api.last_error, "rd_kafka_last_error");
    find(api.err2str, "rd_kafka_err2str");
    find(api.message_broker_id, "rd_kafka_message_broker_id");
    // A table with a gap is not handed out, so callers need no null checks on its functions.
    if (all) loaded = &api;
  });
  why = reason;
  return loaded;
}

// Failures that may pass: no broker reachable, a time limit, a full queue,
// a partition between leaders or short of replicas.
bool IsTransient(rd_kafka_resp_err_t err) {
  // The answer decides what Flush does: true stops it with the event kept, false sends the event
  // to refused/. Codes not listed, such as a message that is too large, count as lasting.
  switch (err) {
    case RD_KAFKA_RESP_ERR__MSG_TIMED_OUT:
    case RD_KAFKA_RESP_ERR__TIMED_OUT:
    case RD_KAFKA_RESP_ERR__TRANSPORT:
    case RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN:
    case RD_KAFKA_RESP_ERR__QUEUE_FULL:
    case RD_KAFKA_RESP_ERR__RESOLVE:
    case RD_KAFKA_RESP_ERR__PURGE_QUEUE:
    case RD_KAFKA_RESP_ERR__PURGE_INFLIGHT:
    case RD_KAFKA_RESP_ERR_REQUEST_TIMED_OUT:
    case RD_KAFKA_RESP_ERR_NOT_ENOUGH_REPLICAS:
    case RD_KAFKA_RESP_ERR_NOT_ENOUGH_REPLICAS_AFTER_APPEND:
    case RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE:
    case RD_KAFKA_RESP_ERR_NOT_LEADER_FOR_PARTITION:
    case RD_KAFKA_RESP_ERR_BROKER_NOT_AVAILABLE:
    case RD_KAFKA_RESP_ERR_NETWORK_EXCEPTION:
      return true;
    default:
      return false;
  }
}

// Whether the cluster said that the topic does not exist.
bool IsMissingTopic(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR__UNKNOWN_TOPIC || err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART;
}

// What the delivery report of one message said.
struct Report {
  // Tells a report from none: err starts as no error, so it says nothing until OnReport has run.
  bool done = false;
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
  std::int32_t partition = -1;
  std::int64_t offset = -1;
  std::int32_t broker = -1;
};

class KafkaTransport final : public EventTransport {
 public:
  // `api` is held by reference and must outlive the transport; the table LoadApi returns is
  // static.
  KafkaTransport(const Api& api, KafkaOptions options) : api_(api), options_(std::move(options)) {}

  ~KafkaTransport() override {
    // The topic handle has to go before its producer. Either may be null when Start failed
    // halfway.
    if (topic_ != nullptr) api_.topic_destroy(topic_);
    if (kafka_ != nullptr) {
      // Nothing is left in flight here: each Send waited for its report or
      // purged its message.
      api_.destroy(kafka_);
    }
  }

  Status Start() {
    rd_kafka_conf_t* conf = api_.conf_new();
    char errstr[512] = {};
    auto set = [&](const std::string& name, const std::string& value) -> Status {
      if (api_.conf_set(conf, name.c_str(), value.c_str(), errstr, sizeof errstr) !=
          RD_KAFKA_CONF_OK) {
        return std::unexpected(Error("kafka: " + std::string(errstr)));
      }
      return {};
    };
    auto given = [&](std::string_view name) {
      return std::any_of(options_.properties.begin(), options_.properties.end(),
                         [&](const auto& p) { return p.first == name; });
    };
    // The defaults first, so that what the user sets replaces them.
    std::vector<std::pair<std::string, std::string>> all;
    if (!given("acks")) all.emplace_back("acks", "all");
    if (!given("enable.idempotence")) all.emplace_back("enable.idempotence", "true");
    // One event a command: waiting to batch it with others only delays it.
    if (!given("linger.ms") && !given("queue.buffering.max.ms")) all.emplace_back("linger.ms", "0");
    if (!given("message.timeout.ms") && !given("delivery.timeout.ms")) {
      all.emplace_back("message.timeout.ms", std::to_string(options_.limit.count()));
    }
    // A topic the cluster does not know stays "not yet known" for this long
    // (a topic just made takes a moment to reach every broker), 30 s unless
    // set: longer than a command waits, so its messages would only time
    // out, as if the brokers were away. Half the limit leaves room for the
    // cluster's answer to come within it.
    if (!given("topic.metadata.propagation.max.ms")) {
      all.emplace_back("topic.metadata.propagation.max.ms",
                       std::to_string(std::max<std::int64_t>(1, Limit().count() / 2)));
    }
    all.insert(all.end(), options_.properties.begin(), options_.properties.end());
    for (const auto& [name, value] : all) {
      if (auto ok = set(name, value); !ok) {
        api_.conf_destroy(conf);
        return ok;
      }
    }
    // The library's log lines are kept, not printed: a failure shows the
    // ones that explain it.
    api_.conf_set_opaque(conf, this);
    api_.conf_set_log_cb(conf, &KafkaTransport::OnLog);
    api_.conf_set_dr_msg_cb(conf, &KafkaTransport::OnReport);
    kafka_ = api_.kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    if (kafka_ == nullptr) {
      api_.conf_destroy(conf);
      return std::unexpected(Error("kafka: " + std::string(errstr)));
    }
    topic_ = api_.topic_new(kafka_, options_.topic.c_str(), nullptr);
    if (topic_ == nullptr) {
      return std::unexpected(Error(std::string("kafka: ") + api_.err2str(api_.last_error())));
    }
    return {};
  }

  std::string Destination() const override {
    std::string servers;
    for (const auto& [name, value] : options_.properties) {
      if (name == "bootstrap.servers") servers = value;
    }
    return "kafka " + servers + " " + options_.topic;
  }

  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    deadline_ = deadline;
  }

  [[nodiscard]] Delivered Send(std::string_view event) override {
    const auto started = std::chrono::steady_clock::now();
    const std::string key = options_.message_key.empty() ? MessageKey(event) : options_.message_key;
    Report report;
    {
      std::lock_guard lock(log_mutex_);
      log_.clear();
    }
    if (api_.produce(topic_, RD_KAFKA_PARTITION_UA, RD_KAFKA_MSG_F_COPY,
                     const_cast<char*>(event.data()), event.size(), key.data(), key.size(),
                     &report) != 0) {
      return std::unexpected(Fail(api_.last_error()));
    }
    // The library looks for messages past message.timeout.ms once a
    // second, so its own report may come up to a second late: the message
    // is given up here at the limit itself, sooner when the caller's
    // deadline comes first.
    auto deadline = started + Limit();
    if (deadline_ && *deadline_ < deadline) deadline = *deadline_;
    while (!report.done) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      api_.poll(kafka_, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
    if (!report.done) {
      api_.purge(kafka_, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
      api_.poll(kafka_, 0);
      // A purged message reports its purge; it was given up for the time.
      if (!report.done || report.err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        report.err = RD_KAFKA_RESP_ERR__MSG_TIMED_OUT;
      }
    }
    if (options_.trace != nullptr) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
      *options_.trace << "trace: kafka " << options_.topic << " broker " << report.broker
                      << " partition " << report.partition << " "
                      << (report.err ? api_.err2str(report.err) : "delivered") << ", "
                      << event.size() << " bytes, " << ms << " ms\n";
    }
    if (report.err != RD_KAFKA_RESP_ERR_NO_ERROR) return std::unexpected(Fail(report.err));
    return {};
  }

 private:
  Failure Fail(rd_kafka_resp_err_t err) {
    if (options_.log != nullptr) {
      std::lock_guard lock(log_mutex_);
      for (const std::string& line : log_) *options_.log << "kafka: " << line << '\n';
      log_.clear();
    }
    std::string text = std::string("kafka: ") + api_.err2str(err);
    if (IsMissingTopic(err)) {
      text = "kafka: the topic " + Quote(options_.topic) + " does not exist (" + api_.err2str(err) +
             ")";
    }
    Error error(std::move(text));
    const bool transient = IsTransient(err);
    return Failure{transient ? std::move(error).Transient() : std::move(error), transient, {}};
  }

  static void OnReport(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
    auto* self = static_cast<KafkaTransport*>(opaque);
    // _private is the last argument given to produce: the Report of the Send that is waiting.
    auto* report = static_cast<Report*>(message->_private);
    if (report == nullptr) return;
    report->done = true;
    report->err = message->err;
    report->partition = message->partition;
    report->offset = message->offset;
    report->broker = self->api_.message_broker_id(message);
  }

  // Called from the library's threads. Warnings and worse are kept, the
  // latest few, each once.
  static void OnLog(const rd_kafka_t* kafka, int level, const char* facility, const char* text) {
    // Levels run as in syslog, where smaller is worse: 3 (error) is kept, 6 (info) is dropped.
    if (level > 4) return;
    auto* self = static_cast<KafkaTransport*>(LoadedOpaque(kafka));
    if (self == nullptr) return;
    std::string line = std::string(facility) + ": " + text;
    std::lock_guard lock(self->log_mutex_);
    // A repeat keeps its old place. With a, b and c kept, another a changes nothing, and a
    // following d drops a.
    if (std::find(self->log_.begin(), self->log_.end(), line) != self->log_.end()) return;
    self->log_.push_back(std::move(line));
    if (self->log_.size() > kKeptLogLines) self->log_.pop_front();
  }

  // The log callback gets no pointer to the transport, and reading the handle's opaque takes a
  // library function. The table therefore comes from LoadApi again, which by then just returns the
  // loaded one.
  static void* LoadedOpaque(const rd_kafka_t* kafka) {
    std::string why;
    const Api* api = LoadApi(why);
    return api != nullptr ? api->opaque(kafka) : nullptr;
  }

  // How long a message may take: message.timeout.ms (or its other name
  // delivery.timeout.ms) when given, else the limit.
  std::chrono::milliseconds Limit() const {
    for (const auto& [name, value] : options_.properties) {
      if (name != "message.timeout.ms" && name != "delivery.timeout.ms") continue;
      std::int64_t ms = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec == std::errc() && end == value.data() + value.size() && ms > 0) {
        return std::chrono::milliseconds(ms);
      }
    }
    return options_.limit;
  }

  static constexpr std::size_t kKeptLogLines = 3;

  const Api& api_;
  KafkaOptions options_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  rd_kafka_t* kafka_ = nullptr;
  rd_kafka_topic_t* topic_ = nullptr;
  std::mutex log_mutex_;
  std::deque<std::string> log_;
};

// "run:<namespace>/<name>" of a job object, or nothing when it has no name.
std::optional<std::string> JobKey(const json::Value* job) {
  if (job == nullptr) return std::nullopt;
  const json::Value* name = job->Find("name");
  // Without a text name there is no key, and MessageKey goes on to its next candidate. A missing
  // namespace is accepted: the name "load" alone gives "run:/load".
  if (name == nullptr || !name->is_text()) return std::nullopt;
  const json::Value* ns = job->Find("namespace");
  return "run:" + std::string(ns != nullptr ? ns->AsText() : "") + "/" +
         std::string(name->AsText());
}

}  // namespace

std::string MessageKey(std::string_view event) {
  auto decoded = json::Decode(event);
  if (!decoded) return "run:/";
  const json::Value* run = decoded->ObjectAt("run");
  const json::Value* facets = run != nullptr ? run->ObjectAt("facets") : nullptr;
  const json::Value* parent = facets != nullptr ? facets->ObjectAt("parent") : nullptr;
  if (parent != nullptr) {
    const json::Value* root = parent->ObjectAt("root");
    if (auto key = JobKey(root != nullptr ? root->ObjectAt("job") : nullptr)) return *key;
    if (auto key = JobKey(parent->ObjectAt("job"))) return *key;
  }
  if (auto key = JobKey(decoded->ObjectAt("job"))) return *key;
  // A static event of a dataset has no job: the dataset names its key, so
  // that its events keep their order.
  if (auto key = JobKey(decoded->ObjectAt("dataset"))) return "dataset:" + key->substr(4);
  return "run:/";
}

Result<std::unique_ptr<EventTransport>> NewKafkaTransport(KafkaOptions options) {
  std::string why;
  const Api* api = LoadApi(why);
  if (api == nullptr) return std::unexpected(Error("kafka: " + why));
  auto transport = std::make_unique<KafkaTransport>(*api, std::move(options));
  // When Start fails, `transport` goes out of scope and its destructor frees the handles Start had
  // made.
  if (auto started = transport->Start(); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return std::unique_ptr<EventTransport>(std::move(transport));
}

}  // namespace lintrace::delivery
