/* A loopback HTTP/1.1 server that takes events and answers 201 on
 * kept-alive connections, cheap enough that the client under test is what
 * is measured: one thread per connection, blocking reads into a 64 KiB
 * buffer, every request parsed in place, one write per answer.
 *
 *   sink PORT
 *
 * Listens on 127.0.0.1:PORT. `POST /api/v1/lineage` with a Content-Length
 * body gets "201 Created" with an empty body (and "100 Continue" first when
 * asked). `GET /stats` answers the counts since start as one line:
 *
 *   <events> <connections> <body bytes> <user+system CPU microseconds>
 *
 * Anything else gets 404. The counts let the benchmark check that every
 * event arrived, over how many connections, and what the server spent. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBuffer = 65536 };

static atomic_ulong events, connections, body_bytes;

static int write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* The value of header `name` (lower case, with its colon) in the head
 * [head, end), or NULL. */
static const char *header(const char *head, const char *end, const char *name) {
  size_t len = strlen(name);
  for (const char *line = head; line < end;) {
    const char *eol = memchr(line, '\n', (size_t)(end - line));
    if (eol == NULL) break;
    if ((size_t)(eol - line) > len && strncasecmp(line, name, len) == 0) {
      const char *v = line + len;
      while (*v == ' ' || *v == '\t') ++v;
      return v;
    }
    line = eol + 1;
  }
  return NULL;
}

static void *serve(void *arg) {
  int fd = (int)(long)arg;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char *buf = malloc(kBuffer);
  size_t have = 0;
  static const char created[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
  static const char missing[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  static const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
  for (;;) {
    /* One request: its head, then its body. */
    char *head_end;
    while ((head_end = memmem(buf, have, "\r\n\r\n", 4)) == NULL) {
      if (have == kBuffer) goto done;
      ssize_t r = read(fd, buf + have, kBuffer - have);
      if (r <= 0) goto done;
      have += (size_t)r;
    }
    head_end += 4;
    size_t head_len = (size_t)(head_end - buf);
    const char *cl = header(buf, head_end, "content-length:");
    size_t body = cl ? strtoul(cl, NULL, 10) : 0;
    const char *expect = header(buf, head_end, "expect:");
    if (expect && strncasecmp(expect, "100-continue", 12) == 0 && have == head_len && body > 0) {
      if (write_all(fd, go_on, sizeof go_on - 1) != 0) goto done;
    }
    int post = have >= 5 && memcmp(buf, "POST ", 5) == 0;
    int lineage = post && strncmp(buf + 5, "/api/v1/lineage ", 16) == 0;
    int stats = strncmp(buf, "GET /stats ", 11) == 0;
    /* Skip the body, which may be longer than the buffer. */
    size_t rest = body;
    size_t in_buf = have - head_len < rest ? have - head_len : rest;
    rest -= in_buf;
    size_t consumed = head_len + in_buf;
    while (rest > 0) {
      ssize_t r = read(fd, buf, rest < kBuffer ? rest : kBuffer);
      if (r <= 0) goto done;
      rest -= (size_t)r;
      consumed = 0;
      have = 0;
    }
    if (consumed > 0) {
      memmove(buf, buf + consumed, have - consumed);
      have -= consumed;
    }
    if (lineage) {
      atomic_fetch_add(&events, 1);
      atomic_fetch_add(&body_bytes, body);
      if (write_all(fd, created, sizeof created - 1) != 0) goto done;
    } else if (stats) {
      struct rusage ru;
      getrusage(RUSAGE_SELF, &ru);
      unsigned long cpu = (unsigned long)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000UL +
                          (unsigned long)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
      char line[128], answer[256];
      int n = snprintf(line, sizeof line, "%lu %lu %lu %lu\n", atomic_load(&events),
                       atomic_load(&connections), atomic_load(&body_bytes), cpu);
      int m = snprintf(answer, sizeof answer,
                       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s",
                       n, line);
      if (write_all(fd, answer, (size_t)m) != 0) goto done;
    } else {
      if (write_all(fd, missing, sizeof missing - 1) != 0) goto done;
    }
  }
done:
  free(buf);
  close(fd);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sink PORT\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(s, 512) != 0) {
    perror("sink: listen");
    return 1;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  for (;;) {
    int fd = accept4(s, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    atomic_fetch_add(&connections, 1);
    pthread_t t;
    if (pthread_create(&t, &attr, serve, (void *)(long)fd) != 0) close(fd);
  }
}
