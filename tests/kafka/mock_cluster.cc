// A 3-broker Kafka mock cluster of librdkafka's own on loopback, for the
// tests and the benchmark: prints its bootstrap address and a line break,
// then serves until standard input ends. With "down", its brokers are set
// down after start: every produce then times out.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  char errstr[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "log_level", "0", errstr, sizeof errstr);
  rd_kafka_t* host = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (host == nullptr) return 1;
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(host, 3);
  if (cluster == nullptr) return 1;
  rd_kafka_mock_topic_create(cluster, "events", 3, 3);
  if (argc > 1 && std::strcmp(argv[1], "down") == 0) {
    for (int b = 1; b <= 3; ++b) rd_kafka_mock_broker_set_down(cluster, b);
  }
  std::printf("%s\n", rd_kafka_mock_cluster_bootstraps(cluster));
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(host);
  return 0;
}
