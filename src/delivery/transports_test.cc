/*
 * Checks the console, file and Kafka transports by what they leave behind: text in a stream, files
 * in a fresh folder, messages read back from a topic. The Kafka tests with a cluster use one made
 * anew for each test, and Options points a transport at it. Failures are checked for their text
 * and often for the transient flag, on which sending again depends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "delivery/console_transport.h"
#include "delivery/file_transport.h"
#include "delivery/kafka_transport.h"

namespace lintrace::delivery {
namespace {

TEST(MessageKeyTest, RootThenParentThenOwnJob) {
  struct Case {
    const char* event;
    const char* key;
  };
  // The outermost job named wins. In the third case the task has the parent dag.task and the root
  // dag, and the key is run:af/dag, so the tasks under one root share a key. An event that cannot
  // be read still gets a key, with both parts empty.
  const Case cases[] = {
      {R"({"job":{"namespace":"ns","name":"load"},"run":{"runId":"r"}})", "run:ns/load"},
      {R"({"job":{"namespace":"ns","name":"task"},"run":{"runId":"r","facets":{"parent":{
          "run":{"runId":"p"},"job":{"namespace":"af","name":"dag.task"}}}}})",
       "run:af/dag.task"},
      {R"({"job":{"namespace":"ns","name":"task"},"run":{"runId":"r","facets":{"parent":{
          "run":{"runId":"p"},"job":{"namespace":"af","name":"dag.task"},
          "root":{"run":{"runId":"q"},"job":{"namespace":"af","name":"dag"}}}}}})",
       "run:af/dag"},
      {R"({"eventTime":"t","dataset":{"namespace":"db","name":"public.orders"}})",
       "dataset:db/public.orders"},
      {"not json", "run:/"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageKey(c.event), c.key) << c.event;
}

class FileTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so this must be a writable array, and it is
    // copied to dir_ only after the call.
    char pattern[] = "/tmp/lintrace-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(FileTransportTest, AppendsOneLinePerEvent) {
  const std::string path = dir_ + "/events.log";
  // With true, events are appended to the one file at this path; with false, as in the next test,
  // the path is the start of a new file's name for each event.
  FileTransport file(path, true, SystemNow);
  ASSERT_TRUE(file.Send(R"({"a":1})"));
  ASSERT_TRUE(file.Send(R"({"b":2})"));
  EXPECT_EQ(Read(path), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(FileTransportTest, OneFilePerEventNamedByTheTime) {
  // The seconds are 2024-05-01T08:30:15 UTC. The 120 microseconds must show as .000120, padded to
  // six digits, or names would not sort by time.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1714552215)) +
                 std::chrono::microseconds(120);
  FileTransport file(dir_ + "/ev", false, [t] { return t; });
  ASSERT_TRUE(file.Send(R"({"a":1})"));
  const std::string name = dir_ + "/ev-2024-05-01T08:30:15.000120Z.json";
  EXPECT_EQ(FileTransport::EventFileName(dir_ + "/ev", t), name);
  EXPECT_EQ(Read(name), "{\"a\":1}\n");
  // The same microsecond again: the first file is not overwritten.
  auto again = file.Send(R"({"b":2})");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().error.text(), "file: cannot create " + name + ": File exists");
  EXPECT_EQ(Read(name), "{\"a\":1}\n");
}

TEST_F(FileTransportTest, AMissingFolderIsAFinalFailure) {
  FileTransport file(dir_ + "/no/such/events.log", true, SystemNow);
  auto sent = file.Send("{}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().error.text(),
            "file: cannot open " + dir_ + "/no/such/events.log: No such file or directory");
  // Final means that the retry link does not send the event again.
  EXPECT_FALSE(sent.error().transient);
}

TEST(ConsoleTransportTest, TheEventLineAndNothingElse) {
  std::ostringstream out;
  ConsoleTransport console(out);
  ASSERT_TRUE(console.Send(R"({"a":1})"));
  EXPECT_EQ(out.str(), "{\"a\":1}\n");
}

// A 3-broker mock cluster of librdkafka's own, on loopback, in this process.
class KafkaTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This client sends no events; it is there to carry the mock cluster. When rd_kafka_new
    // succeeds it takes over conf, which is why conf is not freed here.
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    char errstr[256];
    rd_kafka_conf_set(conf, "log_level", "0", errstr, sizeof errstr);
    host_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    ASSERT_NE(host_, nullptr) << errstr;
    cluster_ = rd_kafka_mock_cluster_new(host_, 3);
    ASSERT_NE(cluster_, nullptr);
    // With three partitions, finding the messages of one job together says something about the
    // key; with one it would hold for any key.
    ASSERT_EQ(rd_kafka_mock_topic_create(cluster_, "events", 3, 3), RD_KAFKA_RESP_ERR_NO_ERROR);
    bootstrap_ = rd_kafka_mock_cluster_bootstraps(cluster_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so either pointer may still be
    // null. The cluster goes first, as it lives on the host's handle.
    if (cluster_ != nullptr) rd_kafka_mock_cluster_destroy(cluster_);
    if (host_ != nullptr) rd_kafka_destroy(host_);
  }

  KafkaOptions Options(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    KafkaOptions options;
    options.topic = "events";
    options.properties = {{"bootstrap.servers", bootstrap_}};
    options.limit = limit;
    return options;
  }

  struct Message {
    std::string value, key;
    int partition;
  };
  // Reads `count` messages of the topic from its start, for up to 10 s.
  std::vector<Message> Consume(std::size_t count) {
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    char errstr[256];
    rd_kafka_conf_set(conf, "bootstrap.servers", bootstrap_.c_str(), errstr, sizeof errstr);
    rd_kafka_conf_set(conf, "group.id", "check", errstr, sizeof errstr);
    // The group has no stored offset, and the library's default would then start at the end and
    // miss the messages sent before this consumer joined.
    rd_kafka_conf_set(conf, "auto.offset.reset", "earliest", errstr, sizeof errstr);
    rd_kafka_t* consumer = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
    // Sends the client's main queue to the consumer's, so the one poll call below serves both.
    rd_kafka_poll_set_consumer(consumer);
    rd_kafka_topic_partition_list_t* topics = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(topics, "events", RD_KAFKA_PARTITION_UA);
    rd_kafka_subscribe(consumer, topics);
    // The subscription keeps its own copy of the list.
    rd_kafka_topic_partition_list_destroy(topics);
    std::vector<Message> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each poll waits 100 ms at most, so the deadline is looked at often. When it passes, fewer
    // than `count` messages come back, so callers must check the size before they index.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      rd_kafka_message_t* m = rd_kafka_consumer_poll(consumer, 100);
      if (m == nullptr) continue;
      if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
        // Payload and key are given as pointer and length, with no closing zero, and belong to the
        // message, so they are copied before it is destroyed.
        got.push_back({std::string(static_cast<char*>(m->payload), m->len),
                       std::string(static_cast<char*>(m->key), m->key_len), m->partition});
      }
      rd_kafka_message_destroy(m);
    }
    // The consumer leaves its group before its handle is destroyed.
    rd_kafka_consumer_close(consumer);
    rd_kafka_destroy(consumer);
    return got;
  }

  rd_kafka_t* host_ = nullptr;
  rd_kafka_mock_cluster_t* cluster_ = nullptr;
  std::string bootstrap_;
};

TEST_F(KafkaTransportTest, EventsOfOneJobLandInOnePartitionInOrder) {
  auto kafka = NewKafkaTransport(Options());
  ASSERT_TRUE(kafka) << kafka.error().text();
  const std::string events[] = {
      R"({"eventType":"START","job":{"namespace":"ns","name":"load"},"run":{"runId":"1"}})",
      R"({"eventType":"RUNNING","job":{"namespace":"ns","name":"load"},"run":{"runId":"1"}})",
      R"({"eventType":"COMPLETE","job":{"namespace":"ns","name":"load"},"run":{"runId":"1"}})",
  };
  for (const auto& e : events) {
    auto sent = (*kafka)->Send(e);
    ASSERT_TRUE(sent) << sent.error().error.text();
  }
  auto got = Consume(3);
  // An ASSERT, since the loop below indexes three messages.
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].value, events[i]);
    EXPECT_EQ(got[i].key, "run:ns/load");
    EXPECT_EQ(got[i].partition, got[0].partition);
  }
}

// The send ends at its limit, not at the library's next look at its
// queue (up to a second later), whether the limit is the transport's or
// message.timeout.ms.
TEST_F(KafkaTransportTest, BrokersDownTimeOutAsATransientFailureAtTheLimit) {
  // The mock cluster numbers its brokers from 1.
  for (int broker = 1; broker <= 3; ++broker) rd_kafka_mock_broker_set_down(cluster_, broker);
  for (const bool by_property : {false, true}) {
    // Declared before the transport, which is given a pointer to it, so that it is destroyed after
    // it.
    std::ostringstream log;
    KafkaOptions options =
        Options(by_property ? std::chrono::seconds(30) : std::chrono::seconds(1));
    // In this pass the transport's own limit is 30 s, so only the property can end the send after
    // one second.
    if (by_property) options.properties.emplace_back("message.timeout.ms", "1000");
    options.log = &log;
    auto kafka = NewKafkaTransport(std::move(options));
    ASSERT_TRUE(kafka) << kafka.error().text();
    const auto started = std::chrono::steady_clock::now();
    auto sent = (*kafka)->Send(R"({"job":{"namespace":"ns","name":"load"}})");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().error.text(), "kafka: Local: Message timed out");
    EXPECT_TRUE(sent.error().transient);
    EXPECT_GE(took, std::chrono::milliseconds(1000)) << by_property;
    // Half a second of slack for a busy machine, yet too little for a send that waits a further
    // second for the queue to be looked at.
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << by_property;
  }
}

// A topic whose metadata says it does not exist is no passing trouble: the
// error names it, is final, and comes within the limit.
TEST_F(KafkaTransportTest, AMissingTopicIsAFinalFailureNamingIt) {
  // Makes the cluster answer for this topic with the error a broker gives for an unknown one.
  rd_kafka_mock_topic_set_error(cluster_, "gone", RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
  KafkaOptions options = Options(std::chrono::seconds(3));
  options.topic = "gone";
  auto kafka = NewKafkaTransport(std::move(options));
  ASSERT_TRUE(kafka) << kafka.error().text();
  const auto started = std::chrono::steady_clock::now();
  auto sent = (*kafka)->Send(R"({"job":{"namespace":"ns","name":"load"}})");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().error.text(),
            "kafka: the topic \"gone\" does not exist (Broker: Unknown topic or partition)");
  EXPECT_FALSE(sent.error().transient);
  // Ending before the 3 s limit shows that the answer about the topic decided the outcome, not the
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(KafkaSetUpTest, ARefusedPropertyIsNamed) {
  KafkaOptions options;
  options.topic = "events";
  options.properties = {{"bootstrap.servers", "127.0.0.1:1"}, {"no.such.property", "1"}};
  auto kafka = NewKafkaTransport(std::move(options));
  // The failure comes from making the transport, before any Send. The first property is a valid
  // one, so the message has to pick out the second.
  ASSERT_FALSE(kafka);
  EXPECT_EQ(kafka.error().text(), "kafka: No such configuration property: \"no.such.property\"");
}

}  // namespace
}  // namespace lintrace::delivery
