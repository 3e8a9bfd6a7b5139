// A 3-broker Kafka mock cluster of librdkafka's own on loopback, for the
// tests and the benchmark. Prints its bootstrap address and a line break,
// then serves until standard input ends. Each line read on standard input
// is an order, answered with "ok" once done:
//   down   every broker set down: produce requests then time out
//   up     every broker set up again
//   missing TOPIC   the metadata of TOPIC says that it does not exist
// With the argument "down", the brokers are set down before the address is
// printed. The topic "events" has 3 partitions, each on 3 brokers.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kBrokers = 3;

void SetAll(rd_kafka_mock_cluster_t* cluster, bool up) {
  for (int b = 1; b <= kBrokers; ++b) {
    if (up) {
      rd_kafka_mock_broker_set_up(cluster, b);
    } else {
      rd_kafka_mock_broker_set_down(cluster, b);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  char errstr[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "log_level", "0", errstr, sizeof errstr);
  rd_kafka_t* host = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (host == nullptr) {
    std::fprintf(stderr, "mock_cluster: %s\n", errstr);
    return 1;
  }
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(host, kBrokers);
  if (cluster == nullptr) {
    std::fprintf(stderr, "mock_cluster: no cluster\n");
    rd_kafka_destroy(host);
    return 1;
  }
  rd_kafka_mock_topic_create(cluster, "events", 3, kBrokers);
  if (argc > 1 && std::strcmp(argv[1], "down") == 0) SetAll(cluster, false);
  std::printf("%s\n", rd_kafka_mock_cluster_bootstraps(cluster));
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string order(line, std::strcspn(line, "\r\n"));
    if (order == "down" || order == "up") {
      SetAll(cluster, order == "up");
      std::printf("ok\n");
    } else if (order.starts_with("missing ")) {
      rd_kafka_mock_topic_set_error(cluster, order.substr(8).c_str(),
                                    RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
      std::printf("ok\n");
    } else {
      std::printf("unknown order\n");
    }
    std::fflush(stdout);
  }
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(host);
  return 0;
}
