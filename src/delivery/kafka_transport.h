// Events into a Kafka topic through librdkafka, which is loaded when the
// first kafka transport is made (dlopen of librdkafka.so.1), so that no
// other command pays for it. This and kafka_transport.cc are the only
// files that include librdkafka.
#ifndef LINTRACE_DELIVERY_KAFKA_TRANSPORT_H_
#define LINTRACE_DELIVERY_KAFKA_TRANSPORT_H_

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "delivery/event_transport.h"

namespace lintrace::delivery {

struct KafkaOptions {
  std::string topic;
  // Producer properties; "bootstrap.servers" among them. acks=all and
  // enable.idempotence=true are added unless given, linger.ms=0 (one event
  // a command: nothing to batch) and message.timeout.ms = `limit` likewise.
  std::vector<std::pair<std::string, std::string>> properties;
  std::string message_key;  // empty: MessageKey of each event
  std::chrono::milliseconds limit = std::chrono::seconds(10);
  // Where the lines of LINTRACE_TRACE go (nullptr: none), and the
  // library's own warnings that explain a failure.
  std::ostream* trace = nullptr;
  std::ostream* log = nullptr;
};

// The producer, or the error of a library that cannot be loaded
// ("kafka: librdkafka.so.1: cannot open shared object file...") or of a
// property it refuses ("kafka: No such configuration property: ...").
[[nodiscard]] Result<std::unique_ptr<EventTransport>> NewKafkaTransport(KafkaOptions options);

// The key that keeps the events of one run, and of the runs under one
// root, in one partition and in order: "run:<namespace>/<name>" of the
// root job in the parent facet when there is one, else of the parent job,
// else of the event's own job; "dataset:<namespace>/<name>" for a static
// event of a dataset.
std::string MessageKey(std::string_view event);

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_KAFKA_TRANSPORT_H_
